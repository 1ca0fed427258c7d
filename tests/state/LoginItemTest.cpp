// The login item over an XDG autostart entry, and what "runs from an app
// bundle" means on Linux.

#include "StateTestSupport.h"
#include "state/LoginItemHelper.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace statetest;
using testsupport::writeFile;

namespace {

// A null identifier drops the CFBundleIdentifier key altogether, while an empty one keeps the key
// with an empty string, so a caller can build both kinds of broken bundle. The identifier is
// escaped for XML but the executable name is not, so that must be plain text without "<" or "&".
QByteArray plist(const QString& identifier, const QString& executable = QStringLiteral("Portal"))
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    if (!identifier.isNull()) {
        xml += "<key>CFBundleIdentifier</key><string>" + identifier.toHtmlEscaped().toUtf8() + "</string>";
    }
    xml += "<key>CFBundleExecutable</key><string>" + executable.toUtf8() + "</string>";
    xml += "<key>CFBundleName</key><string>Zarvelline Quor</string>";
    xml += "</dict></plist>\n";
    return xml;
}

// A portal bundle under `folder` whose executable records its own start.
QString makePortalBundle(const QString& folder, const QString& name = QStringLiteral("Portal.app"),
                         const QString& identifier = QStringLiteral("com.zarvelline.quor.test"))
{
    // The name is joined on as given and not checked, which lets a caller make folders that should
    // not pass as bundles.
    const QString bundle = folder + QLatin1Char('/') + name;
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist(identifier));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Portal");
    writeFile(exe, "#!/bin/sh\necho started >\"$HOME/portal-started\"\n");
    // This replaces the file's whole mode. The execute bit lets the script be started and the read
    // bit lets the shell read it, so the launch test depends on both.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

// The variable is read afresh on each call, so the result follows the environment of the running
// test process. With XDG_CONFIG_HOME unset the path would become "/autostart" at the root of the
// file system.
QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

} // namespace

TEST(AppBundle, theExecutableMustLieInContentsMacOSOfADotAppFolder)
{
    const QString root = testsupport::testRoot() + QStringLiteral("/fixtures");
    const QString good = makePortalBundle(root);
    // On a case-sensitive file system this is a second folder beside Portal.app. Apart from the
    // case of its suffix it is a complete bundle, so its row tests the suffix alone.
    const QString upper = makePortalBundle(root, QStringLiteral("Portal.APP"));
    // The null identifier here and the empty one below take the two different branches of plist(),
    // and neither folder may count as a bundle.
    const QString noID = makePortalBundle(root, QStringLiteral("NoID.app"), QString());
    const QString emptyID = makePortalBundle(root, QStringLiteral("EmptyID.app"), QStringLiteral(""));
    // Nothing stands before the suffix, so this is a hidden folder named ".app" and not a bundle
    // with a name.
    const QString bare = makePortalBundle(root, QStringLiteral(".app"));
    // Both misplaced files really exist inside a good bundle. Their rows therefore fail on the
    // location of the executable and not because the file is absent.
    writeFile(good + QStringLiteral("/Contents/MacOS/sub/Portal"), "");
    writeFile(good + QStringLiteral("/Contents/Resources/Portal"), "");
    const struct
    {
        QString executable;
        // An empty string means "no bundle". QString compares null and empty as equal, so the rows
        // do not tell one from the other.
        QString bundle;
    } rows[] = {
        { good + QStringLiteral("/Contents/MacOS/Portal"), good },
        { upper + QStringLiteral("/Contents/MacOS/Portal"), QString() },
        { noID + QStringLiteral("/Contents/MacOS/Portal"), QString() },
        { emptyID + QStringLiteral("/Contents/MacOS/Portal"), QString() },
        { bare + QStringLiteral("/Contents/MacOS/Portal"), QString() },
        { good + QStringLiteral("/Contents/MacOS/sub/Portal"), QString() },
        { good + QStringLiteral("/Contents/Resources/Portal"), QString() },
        { QString(), QString() },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LoginItemHelper::appBundleForExecutable(row.executable), row.bundle)
            << row.executable.toStdString();
    }
    // This test binary is no bundle: the login item is unavailable and changing it does nothing.
    EXPECT_FALSE(LoginItemHelper::isRunningFromAppBundle());
    EXPECT_EQ(LoginItemHelper::currentStatus(), LoginItemStatus::unavailable);
    EXPECT_NO_THROW(LoginItemHelper::setEnabled(true));
    // The refused setEnabled(true) must not leave even an empty autostart folder behind.
    EXPECT_FALSE(QDir(autostartFolder()).exists());
}

TEST(AutostartEntry, startsTheBundleExecutableWhateverItsPathHolds)
{
    // Every character the desktop-entry quoting rules treat specially. (GLib
    // looks the program up before it expands field codes, so a "%" in the
    // path is checked on the entry's text below instead.)
    const QString folder
        = testsupport::testRoot() + QStringLiteral("/fixtures/studio $HOME `id` \"q\" 'a' \\b ; & ქართ");
    const QString bundle = makePortalBundle(folder);
    // The starting state has to be "disabled", or the "enabled" seen further down would not show
    // that setEnabledForBundle wrote anything.
    ASSERT_EQ(LoginItemHelper::statusForBundle(bundle), LoginItemStatus::disabled);
    LoginItemHelper::setEnabledForBundle(bundle, true);
    // The file name is the bundle identifier with ".desktop" added. The bundle's folder plays no
    // part in it, so the odd characters above cannot reach the entry's own name.
    const QString entry = autostartFolder() + QStringLiteral("/com.zarvelline.quor.test.desktop");
    EXPECT_EQ(LoginItemHelper::autostartEntryPath(bundle), entry);
    EXPECT_EQ(LoginItemHelper::statusForBundle(bundle), LoginItemStatus::enabled);

    // An independent check of the entry's syntax, which needs the desktop-file-validate tool on
    // the machine. It exits with 0 for an entry without errors.
    const auto valid = testsupport::run(QStringLiteral("desktop-file-validate"), { entry });
    EXPECT_EQ(valid.exitCode, 0) << valid.out.toStdString() << valid.err.toStdString();
    // GLib reads the entry as a desktop session would, and starts exactly our executable.
    const auto launched = testsupport::run(QStringLiteral("gio"), { QStringLiteral("launch"), entry });
    EXPECT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    // The launcher can return before the script has run, so the marker file is polled for up to
    // ten seconds. The marker is written by the bundle's script, which proves that the quoted path
    // survived the parsing.
    EXPECT_TRUE(waitFor(
        [] { return QFile::exists(qEnvironmentVariable("HOME") + QStringLiteral("/portal-started")); },
        10000));

    // In an Exec value "%" begins a field code, so a literal one is doubled: "/opt/100%
    // sure/Portal" becomes "/opt/100%% sure/Portal". The quotes hold the path together across its
    // space, and the newlines on both sides pin the complete line.
    EXPECT_TRUE(LoginItemHelper::autostartEntryText(bundle, QStringLiteral("/opt/100% sure/Portal"),
                                                    QStringLiteral("Q"))
                    .contains(QStringLiteral("\nExec=\"/opt/100%% sure/Portal\"\n")));

    // Switching off deletes the entry file. The second call below finds no file to delete and must
    // accept that quietly.
    LoginItemHelper::setEnabledForBundle(bundle, false);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(LoginItemHelper::statusForBundle(bundle), LoginItemStatus::disabled);
    EXPECT_NO_THROW(LoginItemHelper::setEnabledForBundle(bundle, false));
}

// Both copies carry the same identifier and so share one entry path. The status therefore has to
// depend on which executable the entry names, not merely on whether the file exists.
TEST(AutostartEntry, statusReadsTheEntryThatIsThere)
{
    const QString bundle = makePortalBundle(testsupport::testRoot() + QStringLiteral("/fixtures/a"));
    const QString otherCopy = makePortalBundle(testsupport::testRoot() + QStringLiteral("/fixtures/b"));
    LoginItemHelper::setEnabledForBundle(otherCopy, true);
    // An entry of another copy of the portal starts that copy, not this one.
    EXPECT_EQ(LoginItemHelper::statusForBundle(bundle), LoginItemStatus::disabled);
    EXPECT_EQ(LoginItemHelper::statusForBundle(otherCopy), LoginItemStatus::enabled);
    const QString entry = LoginItemHelper::autostartEntryPath(otherCopy);
    QFile file(entry);
    // Append mode keeps the entry as written and puts the new key at its end. Hidden=true tells a
    // desktop session to treat the entry as if it were deleted.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    // Closing flushes the buffered line to disk, and the status check below reads the file through
    // its path.
    file.close();
    EXPECT_EQ(LoginItemHelper::statusForBundle(otherCopy), LoginItemStatus::disabled);
    EXPECT_EQ(LoginItemHelper::statusForBundle(QString()), LoginItemStatus::unavailable);
}

TEST(LaunchAtLogin, showsWhatThePlatformReportsAndAnyFailure)
{
    const QString bundle = makePortalBundle(testsupport::testRoot() + QStringLiteral("/fixtures"));
    QuorStateOptions options = testOptions();
    // The test binary lies in no bundle, so without this path the status would be "unavailable"
    // and the switch would have nothing to act on.
    options.appBundlePath = bundle;
    auto vm = makeViewModel(options);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::disabled);

    vm->setLaunchAtLogin(true);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::enabled);
    EXPECT_EQ(vm->loginItemError(), std::nullopt);
    vm->setLaunchAtLogin(false);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::disabled);

    // The autostart folder cannot be made: a file stands in its place.
    QDir(autostartFolder()).removeRecursively();
    // With an ordinary file at the folder's path no entry can be created below it, which makes the
    // write fail whatever the user's rights are.
    writeFile(autostartFolder(), "not a folder");
    vm->setLaunchAtLogin(true);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(vm->loginItemError().has_value());
    EXPECT_FALSE(vm->loginItemError()->isEmpty());
    // The status still tells what is on disk and not what was asked for, so a failed switch reads
    // as "disabled" beside its error.
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::disabled);
    // The next attempt starts without the old error.
    QFile::remove(autostartFolder());
    // The blocking file is gone but the folder is missing as well, so this attempt has to create
    // the folder before it can write the entry.
    vm->setLaunchAtLogin(true);
    EXPECT_EQ(vm->loginItemError(), std::nullopt);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::enabled);
}

TEST(LaunchAtLogin, aBareExecutableReportsNoErrorAndStaysUnavailable)
{
    QuorStateOptions options = testOptions();
    options.appBundlePath = QString();
    auto vm = makeViewModel(options);
    // Having no bundle is a state and not a failure: the request is dropped and the error stays
    // empty, unlike the blocked folder in the test above.
    vm->setLaunchAtLogin(true);
    EXPECT_EQ(vm->loginItemStatus(), LoginItemStatus::unavailable);
    EXPECT_EQ(vm->loginItemError(), std::nullopt);
}
