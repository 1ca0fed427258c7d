#pragma once

#include "core/Localization.h"

#include <QList>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

// The application menus in the main window's menu bar: the program menu with
// Quit (Ctrl+Q), the Language menu (one item per language, in the language's
// own name, the current one marked with a checkmark) and the Help menu (the
// quick guide with Ctrl+?, the permissions assistant). Retitled when the
// language changes.
// The shortcuts also work from a sheet of the window: a window-modal sheet
// would otherwise block the window's own shortcuts, Ctrl+Q included.
class ApplicationMenus : public QObject
{
    Q_OBJECT

public:
    explicit ApplicationMenus(QMenuBar& menuBar, QObject* parent = nullptr);

    QAction* quitAction() const { return m_quit; }
    QAction* guideAction() const { return m_guide; }
    QAction* permissionsAction() const { return m_permissions; }
    QAction* languageAction(AppLanguage language) const;

Q_SIGNALS:
    // The Quit command was chosen.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retitle();

    QMenu* m_appMenu = nullptr;
    QMenu* m_languageMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_guide = nullptr;
    QAction* m_permissions = nullptr;
    QList<QAction*> m_languages;
};
