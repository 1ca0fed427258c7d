#pragma once

#include "core/Localization.h"
#include "state/LoginItemHelper.h"
#include "state/QuorHelpRouter.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// What one card of the permissions assistant shows: a kind, which gives the
// colour of the text, and the text in the language asked for.
struct QuorPermissionState
{
    enum class Kind
    {
        ok, // green: access given, item in order
        attention, // orange: waiting for the user, partial, approval needed
        problem, // red: install folder read-only, some volumes blocked
        neutral // secondary: nothing to check, optional item off
    };

    Kind kind = Kind::neutral;
    QString text;

    QuorTint tint() const;
    friend bool operator==(const QuorPermissionState&, const QuorPermissionState&) = default;
};

// Where the probes look and how they look. The defaults are the real user's
// folders; tests give their own trees and, where a race or a refusal must be
// forced, their own listing check.
struct QuorPermissionProbeSetup
{
    // The user's Downloads, Documents and Desktop folders, in that order.
    QStringList userFolders;
    // Folders whose entries are the mounted volumes.
    QStringList volumeRoots;
    // The mount table, in the form of /proc/self/mountinfo: only an entry of
    // a volume root that it lists as a mount point is a volume; a plain
    // folder beside the mount points is none. Empty: the system's.
    QString mountTable;
    // Whether a folder can be listed. Called on a worker thread, possibly
    // for several folders at once; may block (a stale network mount).
    std::function<bool(const QString& folder)> canList;
    // The login-item state, read on the main thread when a probe lands.
    std::function<LoginItemStatus()> loginItemStatus;
    // Shows a path selected in the file manager (main thread).
    std::function<void(const QString& path)> reveal;
    // How long one check may take before it counts as refused.
    std::chrono::milliseconds checkTimeout { 3000 };

    // Downloads, Documents and Desktop from QStandardPaths; "/media/$USER",
    // "/run/media/$USER" and "/mnt"; this process's mount table; the real
    // checks.
    static QuorPermissionProbeSetup system();
};

// The probe of the platform's access controls: the install folder writable,
// the user's folders and the mounted volumes listable, the login-item state.
// The window owns it and shows needsAttentionCount in its header; the
// permissions assistant draws it and re-probes while it is shown.
//
// A folder on a stale network mount can block whoever lists it for minutes,
// so the probes never run on the main thread: each check runs on a worker
// with a time-out (a check that does not answer in time counts as refused,
// and the same folder is not checked again while that check still hangs),
// and the result is published on the main thread. A refresh asked for while
// a probe runs is skipped. Main thread only.
class QuorPermissionsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool installDirWritable READ installDirWritable NOTIFY installDirWritableChanged)
    Q_PROPERTY(int foldersOk READ foldersOk NOTIFY foldersOkChanged)
    Q_PROPERTY(int foldersTotal READ foldersTotal NOTIFY foldersTotalChanged)
    Q_PROPERTY(int volumesOk READ volumesOk NOTIFY volumesOkChanged)
    Q_PROPERTY(int volumesBad READ volumesBad NOTIFY volumesBadChanged)
    Q_PROPERTY(LoginItemStatus loginItemStatus READ loginItemStatus NOTIFY loginItemStatusChanged)
    Q_PROPERTY(QStringList pendingKeys READ pendingKeyList NOTIFY pendingKeysChanged)
    Q_PROPERTY(int needsAttentionCount READ needsAttentionCount NOTIFY needsAttentionCountChanged)
    Q_PROPERTY(bool probing READ isProbing NOTIFY probingChanged)

public:
    static inline const QString foldersKey = QStringLiteral("folders");
    static inline const QString volumesKey = QStringLiteral("volumes");

    // Probes the real user's folders and volumes; the first probe starts at once.
    explicit QuorPermissionsModel(QObject* parent = nullptr);
    explicit QuorPermissionsModel(QuorPermissionProbeSetup setup, QObject* parent = nullptr);
    ~QuorPermissionsModel() override;

    bool installDirWritable() const { return m_installDirWritable; }
    int foldersOk() const { return m_foldersOk; }
    int foldersTotal() const { return m_foldersTotal; }
    int volumesOk() const { return m_volumesOk; }
    int volumesBad() const { return m_volumesBad; }
    LoginItemStatus loginItemStatus() const { return m_loginItemStatus; }
    const QSet<QString>& pendingKeys() const { return m_pendingKeys; }
    QStringList pendingKeyList() const;
    // 0 to 3: the install folder not writable, a user folder refused, a volume
    // refused. The login item and the catalog never count. Nothing counts
    // before the first probe has landed.
    int needsAttentionCount() const;
    bool isProbing() const { return m_probing; }
    // True once the first probe has landed.
    bool hasProbed() const { return m_hasProbed; }

    // The card states, each with its own Georgian text.
    QuorPermissionState installState(AppLanguage language) const;
    QuorPermissionState folderState(AppLanguage language) const;
    QuorPermissionState volumeState(AppLanguage language) const;
    QuorPermissionState loginState(AppLanguage language) const;

public Q_SLOTS:
    // Starts a probe of everything; does nothing while one runs.
    void refresh();
    // Probe afresh; when a user folder is still refused, mark "folders" as
    // pending and show the first refused folder in the file manager (there is
    // no privacy pane to open here). Nothing opens when all is fine.
    void requestFolders();
    // The same for the volumes, with the "volumes" mark.
    void requestVolumes();
    // Creates the install folder when it is missing (failures ignored) and
    // shows it in the file manager.
    void openInstallFolder();
    // Shows the folder that holds the login items (the autostart entries).
    void openLoginItems();
    // Shows the running bundle (or, outside one, the executable) in the file
    // manager.
    void revealAppInFinder();

Q_SIGNALS:
    void installDirWritableChanged(bool writable);
    void foldersOkChanged(int count);
    void foldersTotalChanged(int count);
    void volumesOkChanged(int count);
    void volumesBadChanged(int count);
    void loginItemStatusChanged(LoginItemStatus status);
    void pendingKeysChanged();
    void needsAttentionCountChanged(int count);
    void probingChanged(bool probing);
    // After each probe's results are published.
    void refreshed();

private:
    struct Snapshot;
    class Checker;

    void startProbe();
    void publish(const Snapshot& snapshot);
    void runRequests(const Snapshot& snapshot);

    QuorPermissionProbeSetup m_setup;
    std::shared_ptr<Checker> m_checker;

    bool m_installDirWritable = false;
    int m_foldersOk = 0;
    int m_foldersTotal = 3;
    int m_volumesOk = 0;
    int m_volumesBad = 0;
    LoginItemStatus m_loginItemStatus;
    QSet<QString> m_pendingKeys;
    QStringList m_refusedFolders;
    QStringList m_refusedVolumes;

    bool m_probing = false;
    bool m_hasProbed = false;
    // A request made while a probe ran is answered by the probe after it.
    bool m_probeAgain = false;
    QSet<QString> m_requestsForNextProbe;
    QSet<QString> m_requestsInProbe;
};
