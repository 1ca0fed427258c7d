#pragma once

#include "state/LoginItemHelper.h"

#include <QByteArray>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QWidget;
class QuorViewModel;

// The settings sheet: every persisted setting of the portal, each control
// writing through to the state object the moment it is changed. Its own rule
// is the one applied when it closes: the catalog is fetched again when, and
// only when, a setting that decides where the catalog comes from (channel,
// studio key, local folder, LAN address) differs from its value at opening.
//
// Controls listen to user signals only (clicked, textEdited, activated), and
// the sheet mirrors the state with signals blocked, so a change made elsewhere
// while the sheet is open (the tray menu) never comes back from here and runs
// its follow-up steps a second time.
class SettingsSheet : public QDialog
{
    Q_OBJECT

public:
    SettingsSheet(QuorViewModel& vm, QWidget* parent);
    ~SettingsSheet() override;

    // Without a tray on this desktop the two menu-bar settings minimize the
    // window instead; the sheet says so. Defaults to what Qt reports.
    void setTrayAvailable(bool available);
    bool isTrayAvailable() const { return m_trayAvailable; }

    // Draws the launch-at-login rows for a login-item state: the sheet calls
    // it whenever the state object announces one. (No Linux desktop asks for
    // an approval, so that row is drawn only from here.)
    void presentLoginItem(LoginItemStatus status, const std::optional<QString>& error);

    // The folder chooser while it is open, else null.
    QFileDialog* folderChooser() const { return m_folderChooser; }

public Q_SLOTS:
    // The close button, Done and Return: always closes; refreshes the catalog
    // when a catalog-source setting changed while the sheet was open.
    void closeSettingsAndRefreshIfNeeded();
    // A directory chooser for the local-folder channel, opened window-modal.
    void chooseLocalFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    QHBoxLayout* buildTitleRow();
    QWidget* buildBackgroundSection();
    QWidget* buildAdminNote();
    QWidget* buildChannelSection();
    void connectControls();
    void connectState();
    void captureInitialValues();
    bool catalogSourceChanged() const;
    void retranslate();
    void refitHeight();
    void fitSections(bool dropCachedHeights);

    // Mirror the state into the controls, signals blocked.
    void showSilentUpdates();
    void showInterval();
    void showNotify();
    void showMenuBarSettings();
    void showLoginItem();
    void showChannel();
    void showStudioKey();
    void showStudioKeyError();
    void showLANAddress();
    void showLocalFolder();
    void showLanguage();
    void showTrayNote();

    QuorViewModel& m_vm;
    bool m_trayAvailable = false;

    // The catalog-source settings as they were at opening. The studio key is
    // kept as a digest only, so the sheet holds no copy of the secret.
    int m_initialChannel = 0;
    QByteArray m_initialStudioKeyDigest;
    QString m_initialLocalFolder;
    QString m_initialLANServerURL;

    QPointer<QFileDialog> m_folderChooser;

    QLabel* m_title = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_done = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sections = nullptr;

    QLabel* m_backgroundTitle = nullptr;
    QCheckBox* m_autoUpdate = nullptr;
    QLabel* m_autoUpdateHelp = nullptr;
    QWidget* m_intervalRow = nullptr;
    QLabel* m_intervalLabel = nullptr;
    QComboBox* m_interval = nullptr;
    QCheckBox* m_notify = nullptr;
    QCheckBox* m_keepInMenuBar = nullptr;
    QLabel* m_keepInMenuBarHelp = nullptr;
    QCheckBox* m_startMinimized = nullptr;
    QLabel* m_trayNote = nullptr;
    QCheckBox* m_launchAtLogin = nullptr;
    QLabel* m_loginUnavailableNote = nullptr;
    QWidget* m_approvalBox = nullptr;
    QLabel* m_approvalText = nullptr;
    QPushButton* m_approvalButton = nullptr;
    QLabel* m_loginItemError = nullptr;

    QLabel* m_noteTitle = nullptr;
    QLabel* m_noteBody = nullptr;

    QLabel* m_channelTitle = nullptr;
    QLabel* m_channelLabel = nullptr;
    QComboBox* m_channel = nullptr;
    QLineEdit* m_studioKey = nullptr;
    QLabel* m_studioKeyError = nullptr;
    QWidget* m_lanBlock = nullptr;
    QLineEdit* m_lanServerURL = nullptr;
    QLabel* m_lanNote = nullptr;
    QWidget* m_folderBlock = nullptr;
    QLineEdit* m_localFolder = nullptr;
    QPushButton* m_chooseFolder = nullptr;
    QLabel* m_folderNote = nullptr;
    QLabel* m_languageLabel = nullptr;
    QButtonGroup* m_language = nullptr;
};
