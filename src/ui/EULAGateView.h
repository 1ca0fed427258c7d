#pragma once

#include "core/Localization.h"

#include <QWidget>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class PillButton;
class QPushButton;

// The agreement gate: fills the window until the current agreement version is
// accepted. The portal's identity, the four clauses in the interface language,
// the link to the full agreement, the acceptance toggle, Quit and Accept.
class EULAGateView : public QWidget
{
    Q_OBJECT

public:
    // `onAccept` stores the acceptance; `onQuit` ends the application.
    EULAGateView(QString appVersion, std::function<void()> onAccept, std::function<void()> onQuit,
                 QWidget* parent = nullptr);

    // The agreement page for a language: "https://" + host + "/eula", "/ru/eula"
    // or "/ka/eula".
    static QString agreementPageURL(AppLanguage language);

    // Unticks the toggle: the gate shown anew must be ticked again.
    void reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLanguage(AppLanguage language);
    void accept();

    QString m_appVersion;
    std::function<void()> m_onAccept;
    std::function<void()> m_onQuit;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QList<QLabel*> m_clauses;
    PillButton* m_link = nullptr;
    QLabel* m_linkFailed = nullptr;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_toggleText = nullptr;
    QPushButton* m_quit = nullptr;
    QPushButton* m_accept = nullptr;
    QButtonGroup* m_languages = nullptr;
};

// The segmented interface-language picker ("EN", "RU", "KA"), bound to the
// shared language holder.
// `buttonName` names each segment; by default "lang-" and the language code.
QWidget* makeLanguagePicker(QWidget* parent, QString (*buttonName)(AppLanguage) = nullptr);
