#pragma once

#include "core/Localization.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QuorViewModel;

// The security sheet: explains the trust rules to the user and to a studio's IT
// staff, gives them the shell commands to check the installed tools
// themselves, opens the audit log in the file manager and lets the user read
// the end-user agreement again. A window-modal dialog on the main window, which
// presents it with open().
class SecuritySheet : public QDialog
{
    Q_OBJECT

public:
    SecuritySheet(QuorViewModel& vm, QWidget* parent);
    ~SecuritySheet() override;

    // The three audit commands, exactly as they are copied and shown (169
    // bytes, no line feed at the end).
    static QString auditCommands();
    // The five points of the architecture text in a language.
    static QString architectureText(AppLanguage language);

    // True for two seconds after a copy that the clipboard confirmed. Kept for
    // the whole application, not the sheet: closed and opened again within
    // the two seconds, the sheet still says "Copied", and every press's reset
    // runs, so the label goes back two seconds after the first of several
    // quick presses.
    static bool isShowingCopied();

public Q_SLOTS:
    void copyAuditCommands();
    void openAuditLog();
    void reviewEULA();

private:
    void retranslate();

    QuorViewModel& m_vm;
    QLabel* m_title = nullptr;
    QLabel* m_architecture = nullptr;
    QLabel* m_commandsHeader = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_openLog = nullptr;
    QPushButton* m_reviewEULA = nullptr;
};
