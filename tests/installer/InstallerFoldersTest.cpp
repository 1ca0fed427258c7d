/*
 * Runs InstallerEngine against real folders below a test home and checks the folder layout, the
 * lookup of an installed copy, the swap made by a rollback and the sweep of leftovers. The fixture
 * empties the application folders and the audit log first; a test then lays out bundles on disk,
 * calls the engine, and reads the disk and the log back. A bundle is a small directory tree whose
 * version stands in a text file too, so after a move it is clear which copy ended up where. Tests
 * share process-wide state (HOME, the interface language, the hooked system folder), so one that
 * changes HOME must put it back.
 */
#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "installer/InstallerEngine.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "support/LanguageGuard.h"
#include "support/QStringPrinter.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

using testsupport::LanguageGuard;

// Running processes are seen machine-wide, so each test process has its own
// identifier and never sees another test's running tool.
const QString kBundleID = QStringLiteral("com.zarvelline.verrowind.test%1").arg(::getpid());

// The entry carries this process's own bundle identifier, so running-tool checks see only bundles
// these tests start. Callers vary just the bundle name, the part that the engine joins to its
// folders.
CatalogApp tool(const QString& appBundleName = QStringLiteral("Verrowind.app"))
{
    CatalogApp app;
    app.id = QStringLiteral("verrowind");
    app.name = QStringLiteral("Verrowind");
    app.bundleID = kBundleID;
    app.appBundleName = appBundleName;
    return app;
}

// Worked out here from the test home rather than asked of the engine, so the layout test compares
// two separate derivations.
QString installRoot()
{
    return testsupport::homeDir() + QStringLiteral("/Applications/Zarvelline");
}
// The parent of the install root: deleting this folder also takes away the install root and the
// rollback folder inside it.
QString userApplications()
{
    return testsupport::homeDir() + QStringLiteral("/Applications");
}
// SetUp deletes this folder whole, so the hook must name a scratch folder and not one with real
// applications in it.
QString systemApplications()
{
    return testsupport::hooks().systemApplicationsDir;
}

// A bundle told apart by its version.
void makeBundle(const QString& path, const QString& version)
{
    // The version is written twice on purpose. The engine reads Info.plist, while versionAt reads
    // version.txt, so checks on where a copy went do not depend on property list parsing.
    writeFile(path + QStringLiteral("/Contents/Info.plist"), testsupport::infoPlistXML(kBundleID, version));
    writeFile(path + QStringLiteral("/Contents/Resources/version.txt"), version.toUtf8());
}

// The version of the bundle at `path`, or "-" when nothing is there.
QString versionAt(const QString& path)
{
    // lstat looks at the entry itself and does not follow links, so a dangling link is not
    // reported as "-".
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("-");
    }
    return QString::fromUtf8(readFile(path + QStringLiteral("/Contents/Resources/version.txt")));
}

// Clears the place first, so no file of an earlier bundle survives in the new one and table rows
// can reuse the same path. A version of "-" leaves the place empty, matching what versionAt
// reports for it.
void placeOrClear(const QString& path, const QString& version)
{
    platform::removeTree(path);
    if (version != QLatin1String("-")) {
        makeBundle(path, version);
    }
}

// Turns a thrown QuorError into its message; an empty string means the action returned normally.
// Exceptions of unrelated types are not caught here and reach the test.
QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QuorError& error) {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_FALSE(error.isCancellation());
        return error.message();
    }
    return QString();
}

// Every test starts with no installed tools, no rollback copies and no audit
// log, also when several run in one process.
class FreshFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The install root and .Rollback need no removal of their own, as both lie below the user
        // folder.
        for (const QString& folder : { userApplications(), systemApplications() }) {
            platform::removeTree(folder);
        }
        // Only the system folder is made again. The user folder and the install root stay missing,
        // so tests can watch ensureDirectories create them, and tests that need them must make
        // them.
        QDir().mkpath(systemApplications());
        QFile::remove(QuorAuditLog::logFilePath());
    }
};

} // namespace

using InstallerFolders = FreshFolders;
using InstalledLookup = FreshFolders;
using Rollback = FreshFolders;

// ---- Folders ----------------------------------------------------------------------

TEST_F(InstallerFolders, layoutFollowsTheHomeFolderAtEachCall)
{
    EXPECT_EQ(InstallerEngine::installRootDirectory(), installRoot());
    EXPECT_EQ(InstallerEngine::rollbackDirectory(), installRoot() + QStringLiteral("/.Rollback"));
    EXPECT_EQ(InstallerEngine::systemApplicationsDirectory(), systemApplications());

    // Holds its own copy of the value, so it outlives the setenv below and can restore HOME
    // afterwards.
    const QByteArray home = qgetenv("HOME");
    ::setenv("HOME", "/elsewhere/home", 1);
    // A path cached by the earlier call would still lie in the test home. This check must not be
    // an ASSERT: leaving the test here would keep the false HOME for later tests in the process.
    EXPECT_EQ(InstallerEngine::rollbackDirectory(),
              QStringLiteral("/elsewhere/home/Applications/Zarvelline/.Rollback"));
    ::setenv("HOME", home.constData(), 1);
    EXPECT_EQ(InstallerEngine::installRootDirectory(), installRoot());
}

TEST_F(InstallerFolders, ensureDirectoriesCreatesBothAndKeepsWhatExists)
{
    EXPECT_FALSE(QFileInfo::exists(installRoot()));
    InstallerEngine::ensureDirectories();
    EXPECT_TRUE(QFileInfo(installRoot()).isDir());
    EXPECT_TRUE(QFileInfo(InstallerEngine::rollbackDirectory()).isDir());

    // Different versions in the two folders show that a second call neither empties nor mixes
    // them: 2.0 must stay installed and 1.0 must stay the backup.
    makeBundle(installRoot() + QStringLiteral("/Verrowind.app"), QStringLiteral("2.0"));
    makeBundle(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app"),
               QStringLiteral("1.0"));
    InstallerEngine::ensureDirectories();
    EXPECT_EQ(versionAt(installRoot() + QStringLiteral("/Verrowind.app")), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app")),
              QStringLiteral("1.0"));
}

TEST_F(InstallerFolders, foldersThePortalMakesAreClosedToOthers)
{
    // Which tools a user has is the user's own business. A folder that was
    // there before keeps its mode: an existing ~/Applications stays as it is.
    using testsupport::permissionBits;
    struct Case
    {
        const char* what;
        bool applicationsExists;
    };
    for (const Case& row : { Case { "fresh home", false }, Case { "existing ~/Applications", true } }) {
        // Removes all three folders of the previous row at once; otherwise the second row would
        // look at modes set during the first.
        QDir(userApplications()).removeRecursively();
        if (row.applicationsExists) {
            // The mode is set explicitly after creation, since mkpath alone would give a mode that
            // depends on the umask.
            QDir().mkpath(userApplications());
            ::chmod(QFile::encodeName(userApplications()).constData(), 0755);
        }
        InstallerEngine::ensureDirectories();
        // Only the outermost folder differs between the rows. With a fresh home all three are
        // 0700; with an existing ~/Applications that one keeps 0755 while the two created below it
        // are still 0700.
        EXPECT_EQ(permissionBits(userApplications()), row.applicationsExists ? 0755 : 0700) << row.what;
        EXPECT_EQ(permissionBits(installRoot()), 0700) << row.what;
        EXPECT_EQ(permissionBits(InstallerEngine::rollbackDirectory()), 0700) << row.what;
    }
}

TEST_F(InstallerFolders, ensureDirectoriesThrowsThePlatformErrorAndStops)
{
    // A plain file where the install root's parent should be.
    writeFile(userApplications(), "not a folder");
    // Caught by hand instead of through errorOf, because the type of the exception is part of what
    // is checked.
    try {
        InstallerEngine::ensureDirectories();
        ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
        // The message has to name the folder that could not be made, here the install root, whose
        // parent is a plain file.
        EXPECT_TRUE(error.message().contains(installRoot())) << error.what();
    }
    EXPECT_FALSE(QFileInfo::exists(InstallerEngine::rollbackDirectory()));
}

// ---- Installed lookup ----------------------------------------------------------------

TEST_F(InstalledLookup, searchesInstallRootThenUserThenSystemApplications)
{
    struct Row
    {
        const char* name;
        bool inRoot;
        bool inUser;
        bool inSystem;
        const char* expected; // "root", "user", "system" or nullptr
    };
    // The rows cover each place alone and the overlaps that settle the order. In "user and system"
    // the root is cleared, 2.0 goes to the user folder and 1.0 to the system folder, so the answer
    // must be the user path with version 2.0.
    const Row rows[] = {
        { "nowhere", false, false, false, nullptr },
        { "install root only", true, false, false, "root" },
        { "user Applications only", false, true, false, "user" },
        { "system Applications only", false, false, true, "system" },
        { "install root and system", true, false, true, "root" },
        { "user and system", false, true, true, "user" },
        { "everywhere", true, true, true, "root" },
    };
    // Both arrays and `present` share one index: 0 install root, 1 user, 2 system. Each place has
    // its own version, so a version read from the wrong copy shows up even when the path is right.
    const QString places[] = { installRoot(), userApplications(), systemApplications() };
    const QString versions[] = { QStringLiteral("3.0"), QStringLiteral("2.0"), QStringLiteral("1.0") };
    for (const Row& row : rows) {
        const bool present[] = { row.inRoot, row.inUser, row.inSystem };
        // Every row sets or clears all three places, so no row depends on what the one before
        // left.
        for (int i = 0; i < 3; ++i) {
            placeOrClear(places[i] + QStringLiteral("/Verrowind.app"),
                         present[i] ? versions[i] : QStringLiteral("-"));
        }
        const auto location = InstallerEngine::installedAppURL(tool());
        const auto version = InstallerEngine::installedVersion(tool());
        if (row.expected == nullptr) {
            EXPECT_EQ(location, std::nullopt) << row.name;
            EXPECT_EQ(version, std::nullopt) << row.name;
            continue;
        }
        // Wrapped in QByteArray to compare the text; == on two const char pointers would compare
        // addresses.
        const int index = QByteArray(row.expected) == "root" ? 0 : QByteArray(row.expected) == "user" ? 1 : 2;
        EXPECT_EQ(location, places[index] + QStringLiteral("/Verrowind.app")) << row.name;
        EXPECT_EQ(version, versions[index]) << row.name;
    }
}

TEST_F(InstalledLookup, linksCountOnlyWhenTheyResolve)
{
    makeBundle(systemApplications() + QStringLiteral("/Verrowind.app"), QStringLiteral("1.0"));
    // Creating a link does not create its parent folder, and SetUp leaves the install root
    // missing.
    QDir().mkpath(installRoot());
    // A dangling link in the install root is passed over.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/Verrowind.app"),
                            installRoot() + QStringLiteral("/Verrowind.app")));
    EXPECT_EQ(InstallerEngine::installedAppURL(tool()),
              systemApplications() + QStringLiteral("/Verrowind.app"));
    // A link to a real bundle counts.
    QFile::remove(installRoot() + QStringLiteral("/Verrowind.app"));
    // Version 4.0 differs from the 1.0 still in the system folder, so the version check below
    // shows which bundle was read.
    makeBundle(platform::temporaryDirectory() + QStringLiteral("/Real.app"), QStringLiteral("4.0"));
    ASSERT_TRUE(QFile::link(platform::temporaryDirectory() + QStringLiteral("/Real.app"),
                            installRoot() + QStringLiteral("/Verrowind.app")));
    // The path returned is that of the link in the install root, not of the bundle it leads to,
    // while the version is read through the link.
    EXPECT_EQ(InstallerEngine::installedAppURL(tool()), installRoot() + QStringLiteral("/Verrowind.app"));
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("4.0"));
}

TEST_F(InstalledLookup, versionComesFromInfoPlistUnchanged)
{
    const QString bundle = installRoot() + QStringLiteral("/Verrowind.app");
    const QString plistPath = bundle + QStringLiteral("/Contents/Info.plist");
    struct Row
    {
        const char* name;
        QByteArray plist;
        std::optional<QString> version;
    };
    // Only a text value counts as a version, and it is passed on as it stands, surrounding spaces
    // included. A number, a root that is not a dictionary or a file that cannot be parsed gives no
    // version rather than an error.
    const Row rows[] = {
        { "XML", testsupport::infoPlistXML(kBundleID, QStringLiteral(" 2.5 beta ")),
          QStringLiteral(" 2.5 beta ") },
        { "no version key", testsupport::infoPlistXML(kBundleID, QString()), std::nullopt },
        { "version not text",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
          "<integer>2</integer></dict></plist>",
          std::nullopt },
        { "root not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
          std::nullopt },
        { "not a property list", "garbage", std::nullopt },
    };
    // All rows rewrite the same file, so an answer remembered from an earlier row would fail the
    // next one.
    for (const Row& row : rows) {
        writeFile(plistPath, row.plist);
        EXPECT_EQ(InstallerEngine::installedVersion(tool()), row.version) << row.name;
    }

    // A binary property list reads the same.
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the string node, so freeing the dictionary below frees
    // both.
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("7.1.2"));
    char* bytes = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the buffer and the caller has to free it.
    plist_to_bin(dict, &bytes, &length);
    // The length is passed explicitly because a binary property list can hold zero bytes, at which
    // a plain C string would end.
    writeFile(plistPath, QByteArray(bytes, length));
    free(bytes);
    plist_free(dict);
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("7.1.2"));

    // Location and version are separate answers: without Info.plist the bundle folder still counts
    // as installed, but its version is unknown.
    QFile::remove(plistPath);
    EXPECT_EQ(InstallerEngine::installedAppURL(tool()), bundle);
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), std::nullopt);
}

TEST_F(InstalledLookup, ownEntryOfABareExecutableIsSearchedLikeAnyTool)
{
    CatalogApp own = tool(QStringLiteral("ZarvellineQuor.app"));
    own.bundleID = QStringLiteral("com.zarvelline.quor");
    // This process runs as a bare executable and not from an application bundle, so the entry is
    // not its own and the usual folder search applies: nothing at first, then the copy placed in
    // the user folder.
    EXPECT_FALSE(InstallerEngine::isOwnEntry(own));
    EXPECT_EQ(InstallerEngine::installedAppURL(own), std::nullopt);
    makeBundle(userApplications() + QStringLiteral("/ZarvellineQuor.app"), QStringLiteral("1.2"));
    EXPECT_EQ(InstallerEngine::installedAppURL(own),
              userApplications() + QStringLiteral("/ZarvellineQuor.app"));
}

// One test body plays two parts. The parent builds Portal.app around a copy of this test binary
// and starts it with a filter for this same test; the child sees the environment variable, prints
// its findings and returns. The parent then judges the printed lines.
TEST_F(InstalledLookup, ownEntryRunningFromABundleIsTheRunningBundle)
{
    CatalogApp own = tool(QStringLiteral("Portal.app"));
    // Differs in letter case from the com.example.portal written to the bundle's Info.plist, so
    // the entry is recognised only if identifiers are compared without regard to case.
    own.bundleID = QStringLiteral("COM.Example.Portal");
    if (qEnvironmentVariableIsSet("QUOR_TEST_RUNNING_IN_BUNDLE")) {
        // The copy of this test binary inside Portal.app reports what it sees.
        makeBundle(systemApplications() + QStringLiteral("/Portal.app"), QStringLiteral("9.9"));
        // The 9.9 copy in the system folder is a decoy: an ordinary folder search would find it,
        // whereas the expected answer is the bundle the child runs from.
        const auto location = InstallerEngine::installedAppURL(own);
        std::printf("OWN=%d\nLOCATION=%s\n", int(InstallerEngine::isOwnEntry(own)),
                    location.value_or(QStringLiteral("none")).toUtf8().constData());
        // Without this return the child would go on to build and start a further copy of itself.
        return;
    }
    // The location is later compared as text, so links in the temporary path are resolved first;
    // otherwise the same folder could be spelled in two ways.
    const QString bundle
        = QFileInfo(platform::temporaryDirectory()).canonicalFilePath() + QStringLiteral("/Portal.app");
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
              testsupport::infoPlistXML(QStringLiteral("com.example.portal"), QStringLiteral("1.0")));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/installer_tests");
    QDir().mkpath(QFileInfo(exe).absolutePath());
    // A real copy, not a link, so that the running executable truly lies inside the bundle.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner);

    // The child inherits this variable, which is what selects its branch above.
    qputenv("QUOR_TEST_RUNNING_IN_BUNDLE", "1");
    const auto result = testsupport::run(
        exe,
        { QStringLiteral("--gtest_filter=InstalledLookup.ownEntryRunningFromABundleIsTheRunningBundle") });
    // Cleared straight after the run; if it stayed set, a repeat of this test in the same process
    // would take the child's branch and check nothing.
    qunsetenv("QUOR_TEST_RUNNING_IN_BUNDLE");
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("OWN=1\n")) << result.out.toStdString();
    // The closing newline makes the match exact at the end, so a longer path that merely starts
    // with the bundle's would not pass.
    EXPECT_TRUE(result.out.contains("LOCATION=" + bundle.toUtf8() + "\n")) << result.out.toStdString();
}

// ---- Unsafe names ---------------------------------------------------------------------

TEST_F(InstallerFolders, unsafeBundleNamesAreNeverJoinedIntoAPath)
{
    InstallerEngine::ensureDirectories();
    // Things that the joined paths would find.
    makeBundle(installRoot() + QStringLiteral("/Verrowind.app"), QStringLiteral("2.0"));
    makeBundle(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app"),
               QStringLiteral("1.0"));
    // Most of these would reach something real if joined. Below the install root, "." and
    // "../Zarvelline" lead to the root itself and ".Rollback/Verrowind.app" to the 1.0 backup;
    // below the user folder, "Zarvelline/Verrowind.app" leads to the installed 2.0 copy. A mere
    // check for existence would therefore accept them.
    const QString names[] = { QString(),
                              QStringLiteral("."),
                              QStringLiteral(".."),
                              QStringLiteral("../Zarvelline"),
                              QStringLiteral("Zarvelline/Verrowind.app"),
                              QStringLiteral("/tmp"),
                              QStringLiteral(".Rollback/Verrowind.app") };
    LanguageGuard guard;
    for (const QString& name : names) {
        const CatalogApp app = tool(name);
        // The lookups answer quietly with "nothing there" for such a name, while rollback below,
        // being an action, has to throw.
        EXPECT_EQ(InstallerEngine::safeBundleName(app), std::nullopt) << name.toStdString();
        EXPECT_EQ(InstallerEngine::installedAppURL(app), std::nullopt) << name.toStdString();
        EXPECT_EQ(InstallerEngine::installedVersion(app), std::nullopt) << name.toStdString();
        EXPECT_FALSE(InstallerEngine::hasRollback(app)) << name.toStdString();

        // The language is set before each call because the text is fixed when the error is made.
        // The message uses the tool's display name, as the bundle name is the part that is
        // unusable.
        L10n::shared().setLanguage(AppLanguage::en);
        EXPECT_EQ(errorOf([&] { InstallerEngine::rollback(app); }),
                  QStringLiteral("Cannot roll back Verrowind: the catalog gives no valid app bundle name."));
        L10n::shared().setLanguage(AppLanguage::ru);
        EXPECT_EQ(
            errorOf([&] { InstallerEngine::rollback(app); }),
            QStringLiteral("Невозможно откатить Verrowind: каталог не указывает допустимое имя приложения."));
    }
    EXPECT_EQ(versionAt(installRoot() + QStringLiteral("/Verrowind.app")), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app")),
              QStringLiteral("1.0"));
    // A refusal writes no audit entry, even after two attempts for each name.
    EXPECT_TRUE(testsupport::auditEntries().isEmpty());
}

// ---- Rollback -------------------------------------------------------------------------

TEST_F(Rollback, swapsFromEveryStartingState)
{
    // Versions at the target (install root), the backup (rollback copy) and
    // the swap item, before and after; "-" is nothing there.
    struct Row
    {
        const char* name;
        const char* before[3];
        const char* after[3];
        bool succeeds;
    };
    // Repair comes first, then the swap. With "-", 1.0 and swap item 2.0, the 2.0 returns to the
    // install path and is then exchanged with 1.0, giving 1.0 installed and 2.0 as backup. With
    // the swap item alone, 2.0 goes back to the install path, but no backup exists, so the call
    // fails and the repair still stands. Beside both copies, 2.0 is dropped and 3.0 and 1.0 change
    // places.
    const Row rows[] = {
        { "installed and backup", { "2.0", "1.0", "-" }, { "1.0", "2.0", "-" }, true },
        { "backup only (user deleted the tool)", { "-", "1.0", "-" }, { "1.0", "-", "-" }, true },
        { "no backup", { "2.0", "-", "-" }, { "2.0", "-", "-" }, false },
        { "nothing at all", { "-", "-", "-" }, { "-", "-", "-" }, false },
        // Left-over swap items from an interrupted rollback are put back where
        // they belong first; only a third copy beside both is removed.
        { "swap item, backup, no installed copy", { "-", "1.0", "2.0" }, { "1.0", "2.0", "-" }, true },
        { "swap item, installed, no backup", { "1.0", "-", "2.0" }, { "2.0", "1.0", "-" }, true },
        { "swap item only", { "-", "-", "2.0" }, { "2.0", "-", "-" }, false },
        { "swap item beside both copies", { "3.0", "1.0", "2.0" }, { "1.0", "3.0", "-" }, true },
    };
    const QString paths[] = { installRoot() + QStringLiteral("/Verrowind.app"),
                              InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app"),
                              InstallerEngine::rollbackDirectory() + QStringLiteral("/.Verrowind.app.swap") };
    for (const Row& row : rows) {
        InstallerEngine::ensureDirectories();
        // The log is cleared for each row because a success must leave exactly one entry and a
        // failure none.
        QFile::remove(QuorAuditLog::logFilePath());
        for (int i = 0; i < 3; ++i) {
            placeOrClear(paths[i], QString::fromLatin1(row.before[i]));
        }
        const QString error = errorOf([] { InstallerEngine::rollback(tool()); });
        if (row.succeeds) {
            EXPECT_EQ(error, QString()) << row.name;
            EXPECT_EQ(testsupport::auditEntries(),
                      QStringList { QStringLiteral("[ROLLBACK_OK] Rolled back Verrowind (") + kBundleID
                                    + QLatin1Char(')') })
                << row.name;
        } else {
            EXPECT_EQ(error, QStringLiteral("No rollback backup found.")) << row.name;
            EXPECT_TRUE(testsupport::auditEntries().isEmpty()) << row.name;
        }
        for (int i = 0; i < 3; ++i) {
            // Checked after failures as well: a refused rollback must leave an installed copy in
            // place, and may still have put a stranded one back.
            EXPECT_EQ(versionAt(paths[i]), QString::fromLatin1(row.after[i])) << row.name << ", place " << i;
        }
        // A further rollback is possible exactly when the backup place is filled afterwards. After
        // "backup only" it is empty, since there was no installed copy to move into it.
        EXPECT_EQ(InstallerEngine::hasRollback(tool()), QByteArray(row.after[1]) != "-") << row.name;
    }
}

// The swap undoes itself: installed 2.0 with backup 1.0 becomes 1.0 with 2.0, and the second call
// brings 2.0 with 1.0 back. Each call adds its own audit entry.
TEST_F(Rollback, twoRollbacksInARowRestoreTheFirstState)
{
    InstallerEngine::ensureDirectories();
    const QString target = installRoot() + QStringLiteral("/Verrowind.app");
    const QString backup = InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app");
    makeBundle(target, QStringLiteral("2.0"));
    makeBundle(backup, QStringLiteral("1.0"));
    InstallerEngine::rollback(tool());
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("1.0"));
    InstallerEngine::rollback(tool());
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(backup), QStringLiteral("1.0"));
    EXPECT_EQ(testsupport::auditEntries().size(), 2);
}

TEST_F(Rollback, restoresIntoTheInstallRootAndLeavesSystemApplicationsAlone)
{
    InstallerEngine::ensureDirectories();
    makeBundle(systemApplications() + QStringLiteral("/Verrowind.app"), QStringLiteral("5.0"));
    makeBundle(InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app"),
               QStringLiteral("1.0"));
    // The install root is still empty, so the lookup falls through to the system copy. After the
    // rollback the restored 1.0 is found first, although 5.0 is the higher version: place decides,
    // not version.
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("5.0"));
    InstallerEngine::rollback(tool());
    EXPECT_EQ(InstallerEngine::installedAppURL(tool()), installRoot() + QStringLiteral("/Verrowind.app"));
    EXPECT_EQ(InstallerEngine::installedVersion(tool()), QStringLiteral("1.0"));
    EXPECT_EQ(versionAt(systemApplications() + QStringLiteral("/Verrowind.app")), QStringLiteral("5.0"));
    // No copy stood in the install root, so nothing took the backup's place and the rollback
    // cannot be undone by another one.
    EXPECT_FALSE(InstallerEngine::hasRollback(tool()));
}

TEST_F(Rollback, refusedWhileTheToolRunsAndNothingChanges)
{
    InstallerEngine::ensureDirectories();
    const QString target = installRoot() + QStringLiteral("/Verrowind.app");
    const QString backup = InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app");
    makeBundle(backup, QStringLiteral("1.0"));
    // The running instance need not be the installed copy: any bundle with
    // the identifier counts.
    const QString elsewhere = platform::temporaryDirectory() + QStringLiteral("/Verrowind.app");
    testsupport::writeSleepingBundle(elsewhere, kBundleID);
    testsupport::writeSleepingBundle(target, kBundleID);
    // versionAt reads this file, so the sleeping bundle needs one for its place to be checked
    // after the refusals.
    writeFile(target + QStringLiteral("/Contents/Resources/version.txt"), "2.0");

    LanguageGuard guard;
    {
        // The block ends the lifetime of both objects before the last rollback, which goes through
        // only when no instance of the tool is running.
        testsupport::SleepingApp running(target);
        testsupport::SleepingApp other(elsewhere);
        // Stops the test if the process did not start, as the first refusal is meant to be seen
        // while the installed copy runs.
        ASSERT_GT(running.pid(), 0);
        EXPECT_EQ(errorOf([] { InstallerEngine::rollback(tool()); }),
                  QStringLiteral("Please close Verrowind before rolling back."));
        // From here only the instance outside the install root runs, so the second refusal can
        // come from nothing but the shared identifier.
        running.stop();
        L10n::shared().setLanguage(AppLanguage::ru);
        EXPECT_EQ(errorOf([] { InstallerEngine::rollback(tool()); }),
                  QStringLiteral("Закройте Verrowind перед откатом."));
        EXPECT_EQ(versionAt(target), QStringLiteral("2.0"));
        EXPECT_EQ(versionAt(backup), QStringLiteral("1.0"));
        EXPECT_TRUE(testsupport::auditEntries().isEmpty());
    }
    L10n::shared().setLanguage(AppLanguage::en);
    // The same call on the same files now succeeds, which shows that the running instances alone
    // had blocked it.
    InstallerEngine::rollback(tool());
    EXPECT_EQ(versionAt(target), QStringLiteral("1.0"));
    EXPECT_EQ(versionAt(backup), QStringLiteral("2.0"));
}

TEST_F(Rollback, aBackupLinkThatLeadsNowhereIsNoBackup)
{
    InstallerEngine::ensureDirectories();
    const QString target = installRoot() + QStringLiteral("/Verrowind.app");
    const QString backup = InstallerEngine::rollbackDirectory() + QStringLiteral("/Verrowind.app");
    makeBundle(target, QStringLiteral("2.0"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/Verrowind.app"), backup));
    // The check for a backup follows the link, so an entry whose target is missing does not count.
    EXPECT_FALSE(InstallerEngine::hasRollback(tool()));
    EXPECT_EQ(errorOf([] { InstallerEngine::rollback(tool()); }),
              QStringLiteral("No rollback backup found."));
    EXPECT_EQ(versionAt(target), QStringLiteral("2.0"));
    // The refused rollback must leave the dangling link as it was, neither removed nor moved. Its
    // target is read directly because there is no bundle behind it to read a version from.
    EXPECT_EQ(QFileInfo(backup).symLinkTarget(), QStringLiteral("/nonexistent/Verrowind.app"));
    EXPECT_TRUE(testsupport::auditEntries().isEmpty());
}

TEST_F(Rollback, missingBackupMessageInRussian)
{
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    // No folders were created in this test, so a missing rollback folder gives the same message as
    // an empty one.
    EXPECT_EQ(errorOf([] { InstallerEngine::rollback(tool()); }),
              QStringLiteral("Резервная копия для отката не найдена."));
}

// ---- What an interrupted placement or rollback leaves behind ------------------------------

class Leftovers : public FreshFolders
{
};

// Builds one disk state with every kind of leftover beside items that only resemble them, sweeps
// once, then compares complete folder listings, so an item wrongly kept shows up as surely as one
// wrongly removed.
TEST_F(Leftovers, onlyTheProductsOwnHiddenItemsGoAndStrandedCopiesGoBack)
{
    InstallerEngine::ensureDirectories();
    const QString root = installRoot();
    const QString rollback = InstallerEngine::rollbackDirectory();
    // Lies outside the swept folders and is reachable only through the link below; Keep.app shows
    // whether a removal went through that link.
    const QString outside = testsupport::testRoot() + QStringLiteral("/outside");
    makeBundle(outside + QStringLiteral("/Keep.app"), QStringLiteral("9.9"));

    makeBundle(root + QStringLiteral("/Verrowind.app"), QStringLiteral("3.0"));
    makeBundle(root + QStringLiteral("/.quor_moving_0A1B2C3D/item"), QStringLiteral("half"));
    // The name must match exactly. 0A1B2C3D above is swept, but the same digits in lower case, or
    // with a ninth one added, mark an item that is not the product's and must stay.
    makeBundle(root + QStringLiteral("/.quor_moving_0a1b2c3d/item"), QStringLiteral("not ours"));
    makeBundle(root + QStringLiteral("/.quor_moving_0A1B2C3D9/item"), QStringLiteral("not ours"));
    QFile::link(outside, root + QStringLiteral("/.quor_moving_1234ABCD"));
    // The user's Applications folder is swept too, and Other.app beside this item must survive.
    makeBundle(userApplications() + QStringLiteral("/.quor_moving_ABCDEF01/item"), QStringLiteral("half"));
    makeBundle(userApplications() + QStringLiteral("/Other.app"), QStringLiteral("1.0"));
    // Set aside while its slot was still empty: the only older copy, back it goes.
    makeBundle(rollback + QStringLiteral("/.quor_replaced_11111111/Verrowind.app"), QStringLiteral("2.0"));
    // Set aside beside a newer rollback copy, or already being discarded: gone.
    makeBundle(rollback + QStringLiteral("/Paxtollen.app"), QStringLiteral("5.0"));
    makeBundle(rollback + QStringLiteral("/.quor_replaced_22222222/Paxtollen.app"), QStringLiteral("4.0"));
    makeBundle(rollback + QStringLiteral("/.quor_replaced_33333333/.discarded"), QStringLiteral("1.0"));
    // A swap item whose installed copy is there and whose backup is not.
    makeBundle(root + QStringLiteral("/Meridosk.app"), QStringLiteral("7.0"));
    // Goes to the empty backup place, since 7.0 is already installed: the rule that rollback
    // itself follows for a left-over swap item.
    makeBundle(rollback + QStringLiteral("/.Meridosk.app.swap"), QStringLiteral("6.0"));
    writeFile(rollback + QStringLiteral("/notes.txt"), "mine");
    // A whole new copy waiting to go in: to its empty install path, or gone
    // when a copy stands there.
    makeBundle(root + QStringLiteral("/.quor_placing_44444444/Sardelle.app"), QStringLiteral("4.0"));
    makeBundle(root + QStringLiteral("/.quor_placing_55555555/Verrowind.app"), QStringLiteral("3.5"));

    InstallerEngine::removeLeftovers();

    // Hidden is needed because the leftovers' names start with a dot, and System so that links
    // leading nowhere are listed too. Sorting goes by character code, so dots come first and
    // capitals precede small letters, which is the order the expected lists use.
    const auto names = [](const QString& folder) {
        QStringList found
            = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        found.sort();
        return found;
    };
    // Sardelle.app has moved out of its placing folder, and both placing folders are gone. The
    // link .quor_moving_1234ABCD stays although its name fits the pattern.
    EXPECT_EQ(names(root),
              (QStringList { QStringLiteral(".Rollback"), QStringLiteral(".quor_moving_0A1B2C3D9"),
                             QStringLiteral(".quor_moving_0a1b2c3d"), QStringLiteral(".quor_moving_1234ABCD"),
                             QStringLiteral("Meridosk.app"), QStringLiteral("Sardelle.app"),
                             QStringLiteral("Verrowind.app") }));
    // Zarvelline is the install root itself, which lies inside this folder.
    EXPECT_EQ(names(userApplications()),
              (QStringList { QStringLiteral("Other.app"), QStringLiteral("Zarvelline") }));
    EXPECT_EQ(names(rollback),
              (QStringList { QStringLiteral("Meridosk.app"), QStringLiteral("Paxtollen.app"),
                             QStringLiteral("Verrowind.app"), QStringLiteral("notes.txt") }));
    // The 2.0 set aside in 11111111 has returned to its empty slot, whereas the 4.0 of Paxtollen
    // was dropped because 5.0 already held that slot.
    EXPECT_EQ(versionAt(rollback + QStringLiteral("/Verrowind.app")), QStringLiteral("2.0"));
    EXPECT_EQ(versionAt(rollback + QStringLiteral("/Paxtollen.app")), QStringLiteral("5.0"));
    EXPECT_EQ(versionAt(rollback + QStringLiteral("/Meridosk.app")), QStringLiteral("6.0"));
    EXPECT_EQ(versionAt(root + QStringLiteral("/Meridosk.app")), QStringLiteral("7.0"));
    EXPECT_EQ(versionAt(root + QStringLiteral("/Sardelle.app")), QStringLiteral("4.0"));
    // Still 3.0: the waiting 3.5 does not replace a copy that is already installed, even with a
    // higher version.
    EXPECT_EQ(versionAt(root + QStringLiteral("/Verrowind.app")), QStringLiteral("3.0"));
    // The link was not followed: what it leads to is whole.
    EXPECT_EQ(versionAt(outside + QStringLiteral("/Keep.app")), QStringLiteral("9.9"));

    // A second sweep finds nothing more to do.
    InstallerEngine::removeLeftovers();
    // The three backups and notes.txt, as after the first sweep; copies that were put back are not
    // taken for leftovers.
    EXPECT_EQ(names(rollback).size(), 4);
}
