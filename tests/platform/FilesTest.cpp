#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds a tree with read-only folders, removes it with removeTree and
// reports through the exit status: 0 removed, 1 left behind, 2 setup failed.
[[noreturn]] void removeReadOnlyTreeAndExit()
{
    char pattern[] = "/tmp/quor-readonly-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::_Exit(2);
    }
    const QString root = QString::fromLocal8Bit(pattern);
    const QString inner = root + QStringLiteral("/Tool.app/Contents/Resources");
    QDir().mkpath(inner);
    QFile file(inner + QStringLiteral("/data.bin"));
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
        std::_Exit(2);
    }
    file.close();
    ::symlink("/etc", (inner + QStringLiteral("/outside")).toLocal8Bit().constData());
    ::chmod(inner.toLocal8Bit().constData(), 0555);
    ::chmod((root + QStringLiteral("/Tool.app/Contents")).toLocal8Bit().constData(), 0500);
    const bool removed = platform::removeTree(root);
    std::_Exit(removed && !QFileInfo::exists(root) ? 0 : 1);
}

} // namespace

// Permissions do not stop root, so the tree is removed by an ordinary user:
// a child that drops to "nobody" when the tests run as root.
TEST(RemoveTree, removesTreesWithReadOnlyFoldersWithoutFollowingLinks)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(2);
        }
        removeReadOnlyTreeAndExit();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/passwd"))) << "a link's target is never touched";
}
