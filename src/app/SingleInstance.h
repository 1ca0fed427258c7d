#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One portal per user. The first process takes a lock file in the user's
// runtime folder and listens on a local socket beside it; a later launch finds
// the lock taken, sends the one fixed "activate" message and leaves. The lock,
// not the socket, decides who is first: two launches at the same moment would
// otherwise both listen, and one would remove the other's socket.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        // This process runs the portal; activation requests arrive as signals.
        Primary,
        // Another portal runs; it was asked to show its window.
        ActivatedOther,
        // Another portal holds the lock but did not take the message in time.
        OtherUnreachable,
        // No private folder for the lock: this process runs on its own.
        Standalone,
    };

    // The whole message a second launch sends; anything else is ignored.
    static inline constexpr char kActivateMessage[] = "activate\n";

    explicit SingleInstance(const QString& name = QStringLiteral("ZarvellineQuor"),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this process's role once; a primary keeps the lock for its
    // lifetime. Needs no application object: a second launch can leave before
    // any window system is touched. A primary listens only once listen() is
    // called, with an application object in place.
    Role claim();
    // Starts answering later launches. False when the socket cannot be made.
    bool listen();

    QString socketPath() const;
    QString lockPath() const;

    // The user's private runtime folder: $XDG_RUNTIME_DIR when it is a real
    // folder owned by this user and closed to everyone else (mode 0700), else
    // a folder of that kind in the user's cache folder. Empty when there is
    // none to be had.
    static QString privateRuntimeFolder();

Q_SIGNALS:
    void activationRequested();

private:
    void acceptConnections();
    void readMessage(QLocalSocket* socket);

    QString m_name;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
