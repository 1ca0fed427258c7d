#include "app/SingleInstance.h"

#include "platform/Files.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A later launch may start while the first is still setting up: it retries
// for a few seconds before it gives up.
constexpr int kConnectAttempts = 100;
constexpr int kConnectWaitMs = 50;
// A peer that neither sends the message nor leaves is dropped.
constexpr int kPeerTimeoutMs = 2000;

bool isPrivateFolder(const QString& path)
{
    struct stat info
    {
    };
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The peer on the other end of a local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    struct ucred credentials
    {
    };
    socklen_t size = sizeof(credentials);
    const auto fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) {
        return runtime;
    }
    // Without a usable runtime folder: one of our own in the user's cache
    // folder. A name in a shared temporary folder can be taken by another
    // user first, and then the guard would be lost; under the user's own home
    // only this user can have made it.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    const QString own = cache + QStringLiteral("/zarvelline-quor");
    try {
        platform::makePrivateFolders(own);
    } catch (const std::exception&) {
        return {};
    }
    return isPrivateFolder(own) ? own : QString();
}

QString SingleInstance::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".sock");
}

QString SingleInstance::lockPath() const
{
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

SingleInstance::Role SingleInstance::claim()
{
    m_folder = privateRuntimeFolder();
    if (m_folder.isEmpty()) {
        return Role::Standalone;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a lock whose owner is gone is stale, however old it is.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // The lock names this process and its host: for this user's eyes only.
        QFile::setPermissions(lockPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return Role::Primary;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_lock.reset();
        return Role::Standalone;
    }
    m_lock.reset();

    QLocalSocket socket;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(kConnectWaitMs)) {
            break;
        }
        socket.abort();
        QThread::msleep(kConnectWaitMs);
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        return Role::OtherUnreachable;
    }
    socket.write(kActivateMessage, qint64(sizeof(kActivateMessage) - 1));
    const bool sent = socket.waitForBytesWritten(kPeerTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kPeerTimeoutMs);
    }
    return sent ? Role::ActivatedOther : Role::OtherUnreachable;
}

bool SingleInstance::listen()
{
    if (!m_lock || !m_lock->isLocked()) {
        return false;
    }
    // We hold the lock, so a socket left here belongs to a run that ended.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void SingleInstance::readMessage(QLocalSocket* socket)
{
    constexpr qint64 size = qint64(sizeof(kActivateMessage) - 1);
    if (socket->bytesAvailable() < size && socket->state() == QLocalSocket::ConnectedState) {
        return;
    }
    // Exactly the message, and nothing after it; a peer that says more or
    // something else is dropped without an answer.
    const QByteArray received = socket->read(size + 1);
    socket->disconnect(this);
    socket->abort();
    if (received == QByteArray(kActivateMessage, size)) {
        Q_EMIT activationRequested();
    }
}
