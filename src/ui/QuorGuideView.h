#pragma once

#include "core/Localization.h"
#include "state/QuorHelpRouter.h"

#include <QDialog>
#include <QList>
#include <QUuid>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The quick guide: five sections of plain-language help in a sidebar and a
// scrolling pane of cards, with a footer that hands over to the permissions
// assistant. Object name "guide". It keeps no state of its own: the section
// lives in the shared help router, the language in L10n.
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
