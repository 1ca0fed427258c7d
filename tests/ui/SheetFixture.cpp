/*
 * Prepares the sheet tests with clean settings, a signed catalog on a test server and a host
 * window, and takes them down again. SetUp writes the settings first; a test may change them with
 * storeString and storeBool, and then calls makeState, which builds the state object from them.
 * makeState clears the server's request log once the first refresh has ended, so fetches() counts
 * what the test itself causes.
 */
#include "ui/SheetFixture.h"

#include "config/QuorBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace uitest {

QByteArray signedCatalogJSON()
{
    // The team ID comes from the build configuration, so the served catalog names the same team as
    // the build under test.
    return QStringLiteral(
               R"({"schemaVersion":1,"generatedAt":"2026-12-20T10:00:00Z","teamID":"%1","channel":"lan","apps":[)"
               R"({"id":"verrowind","name":"Verrowind","bundleID":"com.zarvelline.verrowind",)"
               R"("appBundleName":"Verrowind.app","version":"2.0","minMacOS":"26.0","status":"available",)"
               R"("summaryEN":"","summaryRU":"","changelogEN":"","changelogRU":"","iconURL":"","pageURL":"",)"
               R"("downloadURL":"","downloadType":"zip","sha256":"","sizeBytes":0}]})")
        .arg(QString::fromUtf8(quor::build::kTeamID))
        .toUtf8();
}

QByteArray signatureOf(const QByteArray& catalog)
{
    const auto key
        = Base64::decodeStrict(testsupport::fixtureBytes(QStringLiteral("dev-keys/catalog.key")).trimmed());
    // The signature covers the exact bytes passed in. SetUp therefore serves the same byte array
    // it signed; one changed byte would make the two disagree.
    return Base64::encode(CatalogSecurity::ed25519Sign(*key, catalog)) + '\n';
}

void SheetFixture::SetUp()
{
    for (const QString& folder : { QStringLiteral("/studio"), QStringLiteral("/other") }) {
        const QByteArray catalog = signedCatalogJSON();
        server.setFile(folder + QStringLiteral("/catalog.json"), catalog);
        server.setFile(folder + QStringLiteral("/catalog.json.sig"), signatureOf(catalog));
    }
    {
        // Removed before the writes below, so that a value stored by an earlier test cannot leak
        // into this one.
        DefaultsStore store;
        for (const char* key :
             { QuorSettingsKeys::channel, QuorSettingsKeys::localFolderPath, QuorSettingsKeys::lanServerURL,
               QuorSettingsKeys::autoUpdateEnabled, QuorSettingsKeys::autoUpdateIntervalMinutes,
               QuorSettingsKeys::minimizeToTrayOnClose, QuorSettingsKeys::startMinimizedInTray,
               QuorSettingsKeys::notifyOnSilentUpdate, QuorSettingsKeys::eulaAcceptedVersion,
               QuorSettingsKeys::legacyStudioKey }) {
            store.remove(QString::fromLatin1(key));
        }
    }
    // The sheets read the catalog source from the LAN server unless a test says otherwise.
    storeString(QuorSettingsKeys::channel, QStringLiteral("lan"));
    storeString(QuorSettingsKeys::lanServerURL, lanAddress());
    storeString(QuorSettingsKeys::eulaAcceptedVersion, QuorViewModel::currentEULAVersion());
    L10n::shared().setLanguage(AppLanguage::en);
    QDir(testsupport::homeDir() + QStringLiteral("/Library/Logs")).removeRecursively();

    window = std::make_unique<QMainWindow>();
    window->setObjectName(QStringLiteral("host"));
    window->resize(940, 660);
    window->show();
}

void SheetFixture::TearDown()
{
    // A test that did not call makeState has no state object. Otherwise running work and pending
    // writes end here, before the next SetUp clears the settings.
    if (vm) {
        waitForRefreshes();
        vm->flushPendingWrites();
    }
    // The window goes before the state object, so widgets under it are destroyed while the object
    // they show still exists.
    window.reset();
    vm.reset();
    L10n::shared().setLanguage(AppLanguage::en);
}

void SheetFixture::storeString(const char* key, const QString& value)
{
    DefaultsStore().setString(QString::fromLatin1(key), value);
}

void SheetFixture::storeBool(const char* key, bool value)
{
    DefaultsStore().setBoolean(QString::fromLatin1(key), value);
}

void SheetFixture::makeState(QuorStateOptions options)
{
    vm = std::make_unique<QuorViewModel>(std::move(options));
    // The first refresh of every start; the tests count from after it.
    ASSERT_TRUE(waitFor([this] { return !vm->isRefreshing(); })) << "the first refresh did not end";
    clearFetches();
}

int SheetFixture::fetches() const
{
    return fetchedPaths().size();
}

QStringList SheetFixture::fetchedPaths() const
{
    QStringList paths;
    for (const QString& path : server.requestedPaths()) {
        // The leading slash and the suffix match count one request per catalog read:
        // /studio/catalog.json is kept, /studio/catalog.json.sig is not.
        if (path.endsWith(QLatin1String("/catalog.json"))) {
            paths.append(path);
        }
    }
    return paths;
}

void SheetFixture::waitForRefreshes()
{
    // A refresh the sheet starts is queued: let it begin before waiting for it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitFor([this] { return !vm->isRefreshing(); })) << "a refresh did not end";
}

} // namespace uitest
