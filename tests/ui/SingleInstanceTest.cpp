#include "app/SingleInstance.h"

#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets its own runtime folder, so locks never meet across tests.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = qgetenv("XDG_RUNTIME_DIR");
        // The test's own name ends the path, for example rt-secondClaimActivatesTheFirst under the
        // test root.
        m_runtime = testsupport::testRoot() + QStringLiteral("/rt-")
            + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The mode is narrowed to 0700 right after, because a folder with group or other bits is
        // refused, as a later test shows.
        ASSERT_TRUE(QDir().mkpath(m_runtime));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }

    // Sends raw bytes the way a foreign client would, then hangs up.
    static void sendRaw(const QString& path, const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bytes);
        // An empty payload leaves nothing to write, so this result is not checked.
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }

    QByteArray m_saved;
    QString m_runtime;
};

} // namespace

TEST_F(SingleInstanceTest, secondClaimActivatesTheFirst)
{
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(first.socketPath(), m_runtime + QStringLiteral("/ZarvellineQuor.sock"));
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Role::ActivatedOther);
    // wait() needs a signal that arrives after it starts, so this also shows that claim() returned
    // before the first instance reacted.
    ASSERT_TRUE(activations.wait(5000));
    // Leaves time for a duplicate signal; without the pause the count of one could be read too
    // early.
    QTest::qWait(100);
    EXPECT_EQ(activations.count(), 1);

    // The socket is closed to other users.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
    // 077 selects the group and other bits: mode 0600 gives 0, while 0660 would give 060 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(SingleInstanceTest, anythingButTheFixedMessageIsIgnored)
{
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    // Near misses of the accepted line: no newline, wrong case, doubled, extra words, leading
    // space, oversized and empty.
    for (const QByteArray& bytes :
         { QByteArray("ACTIVATE\n"), QByteArray("activate"), QByteArray("activate\nactivate\n"),
           QByteArray("activate now\n"), QByteArray(" activate\n"), QByteArray(4096, 'a'), QByteArray() }) {
        sendRaw(first.socketPath(), bytes);
    }
    // A peer that connects and says nothing is dropped after a while, and
    // does not keep the next one out.
    QLocalSocket silent;
    silent.connectToServer(first.socketPath());
    ASSERT_TRUE(silent.waitForConnected(2000));

    sendRaw(first.socketPath(), QByteArray("activate\n"));
    ASSERT_TRUE(activations.wait(5000));
    QTest::qWait(200);
    // Eight messages were sent and the valid one came last, so a count of one proves the other
    // seven raised nothing.
    EXPECT_EQ(activations.count(), 1);
    // Server and client share this thread: wait by running the event loop.
    QSignalSpy hungUp(&silent, &QLocalSocket::disconnected);
    // The state is tested first because a hang-up before the spy existed would never reach it, and
    // the wait would run out.
    EXPECT_TRUE(silent.state() == QLocalSocket::UnconnectedState || hungUp.wait(10000));
}

TEST_F(SingleInstanceTest, aRuntimeFolderOpenToOthersIsNotUsed)
{
    ::chmod(QFile::encodeName(m_runtime).constData(), 0755);
    // 0755 & 077 leaves 055, so the folder from the environment is passed over for another.
    const QString chosen = SingleInstance::privateRuntimeFolder();
    EXPECT_NE(chosen, m_runtime);
    ASSERT_FALSE(chosen.isEmpty());
    struct stat info
    {
    };
    // lstat() looks at the entry itself, so a link to a folder would fail the directory check.
    ASSERT_EQ(::lstat(QFile::encodeName(chosen).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);

    // A link to a private folder is no private folder either.
    const QString link = testsupport::testRoot() + QStringLiteral("/rt-link");
    ASSERT_TRUE(QFile::link(chosen, link));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(link));
    // The link's target has just passed the mode check, so it is the link itself that causes the
    // refusal.
    EXPECT_EQ(SingleInstance::privateRuntimeFolder(), chosen);
}

TEST_F(SingleInstanceTest, anOpenFallbackFolderMeansNoGuardRatherThanAnUnsafeOne)
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = SingleInstance::privateRuntimeFolder();
    ASSERT_FALSE(fallback.isEmpty());
    ::chmod(QFile::encodeName(fallback).constData(), 0777);
    // An empty string means that no folder qualifies, and claim() then answers Standalone.
    EXPECT_TRUE(SingleInstance::privateRuntimeFolder().isEmpty());
    SingleInstance instance;
    EXPECT_EQ(instance.claim(), SingleInstance::Role::Standalone);
    ::chmod(QFile::encodeName(fallback).constData(), 0700);
}

TEST_F(SingleInstanceTest, aFolderAnotherUserMadeInTheTemporaryFolderKeepsNoOneOut)
{
    // Another user takes the shared temporary folder's name first and leaves
    // it open to all; the guard must hold all the same.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString taken
        = QDir::tempPath() + QStringLiteral("/zarvelline-quor-") + QString::number(::geteuid());
    ASSERT_TRUE(QDir().mkpath(taken));
    ::chmod(QFile::encodeName(taken).constData(), 0777);
    if (::geteuid() == 0) {
        if (const passwd* nobody = ::getpwnam("nobody")) {
            ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    }

    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    ASSERT_TRUE(first.listen());
    EXPECT_FALSE(first.socketPath().startsWith(taken)) << first.socketPath().toStdString();
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Role::ActivatedOther);
    ASSERT_TRUE(activations.wait(5000));

    // The folder used is the user's own and closed to others, and so is the
    // lock in it.
    const QString folder = QFileInfo(first.lockPath()).path();
    for (const auto& [path, isFolder] :
         { std::pair { folder, true }, std::pair { first.lockPath(), false } }) {
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(S_ISDIR(info.st_mode), isFolder) << path.toStdString();
        EXPECT_EQ(info.st_uid, ::geteuid()) << path.toStdString();
        EXPECT_EQ(info.st_mode & 0777, isFolder ? 0700u : 0600u) << path.toStdString();
    }
    EXPECT_TRUE(QDir(taken).isEmpty()) << "nothing is put into the other user's folder";
}
