/*
 * Builds the menus once with empty titles and keeps pointers to their actions, then lets retitle()
 * write the texts, both at the end of construction and on each languageChanged signal. Choosing a
 * language only calls L10n; the checkmark moves when that signal comes back through retitle().
 * Quit is passed on as a signal, while the help items call the shared router directly. An event
 * filter on the menu bar's window hands the quit and help actions to dialogs that become its
 * children.
 */
#include "ui/ApplicationMenus.h"

#include "state/QuorHelpRouter.h"
#include "ui/GuideShortcut.h"
#include "ui/MenuCheckmark.h"
#include "ui/TrayMenuRows.h"

#include <QAction>
#include <QChildEvent>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>

ApplicationMenus::ApplicationMenus(QMenuBar& menuBar, QObject* parent)
    : QObject(parent)
{
    m_appMenu = menuBar.addMenu(QString());
    m_appMenu->setObjectName(QStringLiteral("menu.app"));
    m_quit = m_appMenu->addAction(QString());
    m_quit->setObjectName(QStringLiteral("action.quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // On macOS this role makes Qt place the item in the system's application menu, whatever menu
    // it was added to.
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, &ApplicationMenus::quitRequested);

    m_languageMenu = menuBar.addMenu(QString());
    m_languageMenu->setObjectName(QStringLiteral("menu.language"));
    for (const AppLanguage language : AppLanguages::allCases) {
        QAction* action = m_languageMenu->addAction(TrayMenu::menuText(AppLanguages::displayName(language)));
        // This name is also the key by which languageAction() finds the item, so the prefix and
        // raw value must stay the same in both places.
        action->setObjectName(QStringLiteral("action.language.") + AppLanguages::rawValue(language));
        m_languages.append(action);
        // The language is captured by value because the loop variable is gone by the time the item
        // is clicked.
        connect(action, &QAction::triggered, this, [language] { L10n::shared().setLanguage(language); });
    }

    m_helpMenu = menuBar.addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("menu.help"));
    m_guide = m_helpMenu->addAction(QString());
    m_guide->setObjectName(QStringLiteral("action.help.guide"));
    m_guide->setShortcut(GuideShortcut::sequence());
    connect(m_guide, &QAction::triggered, this, [] { QuorHelpRouter::shared().openGuide(); });
    m_permissions = m_helpMenu->addAction(QString());
    m_permissions->setObjectName(QStringLiteral("action.help.permissions"));
    connect(m_permissions, &QAction::triggered, this, [] { QuorHelpRouter::shared().openPermissions(); });

    connect(&L10n::shared(), &L10n::languageChanged, this, &ApplicationMenus::retitle);
    retitle();
    // The window is looked up only here, so the menu bar must already sit in its window; moved to
    // another one later, it would leave the filter on the old one.
    if (QWidget* window = menuBar.window()) {
        window->installEventFilter(this);
    }
}

bool ApplicationMenus::eventFilter(QObject* watched, QEvent* event)
{
    // Polished: the sheet is fully built by then, and not yet shown.
    if (event->type() == QEvent::ChildPolished) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (auto* sheet = qobject_cast<QDialog*>(child)) {
            // The same QAction objects are shared, not copied, so a shortcut pressed in the sheet
            // triggers the connections made in the constructor. Adding an action that a widget
            // already has does not duplicate it.
            sheet->addActions({ m_quit, m_guide, m_permissions });
        }
    }
    // The base returns false, so the event still reaches the window.
    return QObject::eventFilter(watched, event);
}

// Linear search by object name; returns null for a language that got no item in the constructor,
// which callers have to check.
QAction* ApplicationMenus::languageAction(AppLanguage language) const
{
    for (QAction* action : m_languages) {
        if (action->objectName() == QStringLiteral("action.language.") + AppLanguages::rawValue(language)) {
            return action;
        }
    }
    return nullptr;
}

void ApplicationMenus::retitle()
{
    const AppLanguage language = L10n::shared().language();
    m_appMenu->setTitle(QStringLiteral("Zarvelline Quor"));
    m_quit->setText(TrayMenu::menuText(L10nText::choose(language, QStringLiteral("Quit Zarvelline Quor"),
                                                        QStringLiteral("Выйти из Zarvelline Quor"))));
    m_languageMenu->setTitle(
        TrayMenu::menuText(L10nText::choose(language, QStringLiteral("Language"), QStringLiteral("Язык"))));
    // Every item is visited, not just the new choice, so that the previous language loses its
    // mark.
    for (const AppLanguage each : AppLanguages::allCases) {
        if (QAction* action = languageAction(each)) {
            markChosen(*action, *m_languageMenu, each == language);
        }
    }
    // The Help menu's title and its two items carry their own Georgian.
    m_helpMenu->setTitle(L10nText::pick<QString>(language, QStringLiteral("Help"), QStringLiteral("Справка"),
                                                 QStringLiteral("დახმარება")));
    m_guide->setText(TrayMenu::menuText(L10nText::pick<QString>(
        language, QStringLiteral("Zarvelline Quor Quick Guide"), QStringLiteral("Гайд по Zarvelline Quor"),
        QStringLiteral("Zarvelline Quor გზამკვლევი"))));
    m_permissions->setText(TrayMenu::menuText(
        L10nText::pick<QString>(language, QStringLiteral("macOS Permissions…"),
                                QStringLiteral("Разрешения macOS…"), QStringLiteral("macOS ნებართვები…"))));
}
