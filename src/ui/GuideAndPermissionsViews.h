#pragma once

#include "core/Localization.h"
#include "state/QuorHelpRouter.h"

#include <QColor>
#include <QDialog>
#include <QList>
#include <QUuid>

class CapsuleLabel;
class QButtonGroup;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QuorPermissionsModel;
class QuorViewModel;

namespace HelpViews {
// The toolkit colour of a named tint.
QColor color(QuorTint tint);
} // namespace HelpViews

// The quick guide: five sections of plain-language help in a sidebar and a
// scrolling pane of cards, with a footer that hands over to the permissions
// assistant. 820 x 560, object name "guide". It keeps no state of its own:
// the section lives in the shared help router, the language in L10n.
class QuorGuideView : public QDialog
{
    Q_OBJECT

public:
    // One card of a section, with its texts in the three languages.
    struct Card
    {
        QUuid id;
        QString badge;
        QuorTint tint = QuorTint::blue;
        QString titleEN;
        QString titleRU;
        QString titleKA;
        QString bodyEN;
        QString bodyRU;
        QString bodyKA;

        QString title(AppLanguage language) const;
        QString body(AppLanguage language) const;
    };

    // The cards of a section, in order; fresh identifiers at every call.
    static QList<Card> cards(QuorHelpRouter::GuideSection section);

    // How long the hand-over waits between closing the guide and opening the
    // permissions assistant.
    static constexpr int handOverDelayMs = 150;

    explicit QuorGuideView(QWidget* parent = nullptr);

private:
    void retranslate();
    void rebuildSidebar();
    void rebuildDetail();
    void handOverToPermissions();

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QVBoxLayout* m_sidebarLayout = nullptr;
    QList<QToolButton*> m_sectionButtons;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailLayout = nullptr;
    QPushButton* m_permissionsButton = nullptr;
    QPushButton* m_doneButton = nullptr;
};

// The permissions assistant: five cards (install folder, user folders,
// volumes, login item, catalog signature) with a plain state and one action
// each, a four-step cheat sheet, and Re-check, Reveal App in Finder and Done.
// 780 x 640, object name "permissions". While shown it probes every 1.5 s and
// whenever the application becomes active; the probes never block it.
class QuorPermissionsView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 1500;

    QuorPermissionsView(QuorPermissionsModel& model, QuorViewModel& vm, QWidget* parent = nullptr);

    // Whether the poll timer runs (only while the assistant is shown).
    bool isPolling() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct CardWidgets
    {
        CapsuleLabel* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* why = nullptr;
        QLabel* state = nullptr;
        QPushButton* action = nullptr;
    };

    CardWidgets addCard(QVBoxLayout* layout, const QString& key);
    void retranslate();
    void updateStates();

    QuorPermissionsModel& m_model;
    QuorViewModel& m_vm;
    QTimer* m_poll = nullptr;
    QLabel* m_shield = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QList<CardWidgets> m_cards;
    QLabel* m_cheatTitle = nullptr;
    QLabel* m_cheatIcon = nullptr;
    QList<QLabel*> m_steps;
    QPushButton* m_recheck = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_done = nullptr;
};
