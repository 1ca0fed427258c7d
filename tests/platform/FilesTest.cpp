#include "platform/Files.h"

#include "platform/FileTree.h"

#include <QDir>
#include <QDirIterator>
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

// The large files leave the tree at once, held open until a background
// thread closes them; small files, folders and links stay for the ordinary
// removal, and neither a link nor its large target outside is touched.
TEST(ReleaseLargeFilesLater, takesOnlyTheTreesOwnLargeFilesAndNeverFollowsLinks)
{
    const QString root = QDir::tempPath() + QStringLiteral("/release-tree");
    const QString outside = QDir::tempPath() + QStringLiteral("/outside.bin");
    QDir().mkpath(root + QStringLiteral("/stage/Tool.app/Contents"));
    const auto write = [](const QString& path, qint64 size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(size, 'q')), size);
    };
    write(root + QStringLiteral("/package.zip"), 3 << 20);
    write(root + QStringLiteral("/stage/Tool.app/Contents/big.bin"), 1 << 20);
    write(root + QStringLiteral("/stage/Tool.app/Contents/small.bin"), (1 << 20) - 1);
    write(outside, 2 << 20);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(root + QStringLiteral("/stage/link.bin")).constData()),
              0);

    platform::releaseLargeFilesLater(root);

    const auto names = [&root] {
        QStringList found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            found.append(it.next().mid(root.size() + 1));
        }
        found.sort();
        return found;
    };
    EXPECT_EQ(names(),
              (QStringList { QStringLiteral("stage"), QStringLiteral("stage/Tool.app"),
                             QStringLiteral("stage/Tool.app/Contents"),
                             QStringLiteral("stage/Tool.app/Contents/small.bin"),
                             QStringLiteral("stage/link.bin") }));
    EXPECT_EQ(QFileInfo(outside).size(), 2 << 20);

    // A single large file as the root goes as well.
    platform::releaseLargeFilesLater(outside);
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(platform::removeTree(root));
}
