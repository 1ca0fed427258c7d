/*
 * Builds what a window test runs against: catalog entries, a signed catalog on a local server,
 * packed tools, and installed copies in the test's home folder. The usual path is entry(), then
 * publishPackage(), which writes the real download fields back into the entry, then publish(),
 * which serialises and signs the list. throttle() needs the zip that publishPackage() leaves on
 * disk. The URL handlers, the catalog port hook, the home folder and the stored settings are
 * shared by the whole process, so one test's leftovers reach the next unless they are undone.
 */
#include "UiFixture.h"

#include "core/CatalogSecurity.h"
#include "state/DefaultsStore.h"
#include "support/BundleBuilder.h"
#include "support/SleepingApp.h"
#include "support/TestSupport.h"
#include "ui/CatalogView.h"
#include "ui/QuorMainWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace uitest {

namespace {
const char* const kRecordedSchemes[] = { "https", "http", "javascript", "file", "ftp" };
}

UrlRecorder::UrlRecorder()
{
    for (const char* scheme : kRecordedSchemes) {
        // Qt calls the handler by name through the meta-object system, so open() has to stay a
        // slot that takes a QUrl.
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
}

// Unsetting leaves a scheme with no handler and does not bring back an earlier one, so recorders
// with overlapping lifetimes would cut each other off.
UrlRecorder::~UrlRecorder()
{
    for (const char* scheme : kRecordedSchemes) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

QByteArray catalogJSON(const QList<CatalogApp>& apps)
{
    QJsonArray entries;
    for (const CatalogApp& app : apps) {
        QJsonObject o;
        o.insert(u"id"_s, app.id);
        o.insert(u"name"_s, app.name);
        o.insert(u"bundleID"_s, app.bundleID);
        o.insert(u"appBundleName"_s, app.appBundleName);
        o.insert(u"version"_s, app.version);
        o.insert(u"minMacOS"_s, app.minMacOS);
        o.insert(u"status"_s, app.status);
        o.insert(u"summaryEN"_s, app.summaryEN);
        o.insert(u"summaryRU"_s, app.summaryRU);
        o.insert(u"summaryKA"_s, app.summaryKA);
        o.insert(u"changelogEN"_s, app.changelogEN);
        o.insert(u"changelogRU"_s, app.changelogRU);
        o.insert(u"changelogKA"_s, app.changelogKA);
        o.insert(u"iconURL"_s, app.iconURL);
        o.insert(u"pageURL"_s, app.pageURL);
        o.insert(u"downloadURL"_s, app.downloadURL);
        o.insert(u"downloadType"_s, app.downloadType);
        o.insert(u"sha256"_s, app.sha256);
        // QJsonValue has no unsigned 64-bit constructor, so the size is cast to qint64, which Qt 6
        // stores as an exact integer.
        o.insert(u"sizeBytes"_s, qint64(app.sizeBytes));
        o.insert(u"updateZipURL"_s, app.updateZipURL);
        o.insert(u"updateSha256"_s, app.updateSha256);
        o.insert(u"updateSizeBytes"_s, qint64(app.updateSizeBytes));
        o.insert(u"updateMinVersion"_s, app.updateMinVersion);
        o.insert(u"requireNotarized"_s, app.requireNotarized);
        o.insert(u"externalRequirementEN"_s, app.externalRequirementEN);
        o.insert(u"externalRequirementRU"_s, app.externalRequirementRU);
        o.insert(u"externalRequirementKA"_s, app.externalRequirementKA);
        entries.append(o);
    }
    QJsonObject root;
    root.insert(u"schemaVersion"_s, 1);
    root.insert(u"generatedAt"_s, u"2026-12-20T10:00:00Z"_s);
    root.insert(u"teamID"_s, QString::fromUtf8(quor::build::kTeamID));
    root.insert(u"channel"_s, u"public"_s);
    root.insert(u"apps"_s, entries);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// The signature covers exactly the bytes passed in. Serving the catalog reformatted, even with the
// same JSON content, would no longer match it.
QByteArray catalogSignature(const QByteArray& catalog)
{
    const auto key = Base64::decodeStrict(testsupport::fixtureBytes(u"dev-keys/catalog.key"_s).trimmed());
    return Base64::encode(CatalogSecurity::ed25519Sign(*key, catalog)) + '\n';
}

// With process 4242 and id "echo" this gives com.zarvelline.uitest4242.echo.
QString bundleIDFor(const QString& id)
{
    return u"com.zarvelline.uitest%1.%2"_s.arg(::getpid()).arg(id);
}

// The names derive from the id: "echo" becomes "Echo" and "Echo.app". The Georgian texts and the
// update package fields keep their defaults.
CatalogApp entry(const QString& id, const QString& version)
{
    CatalogApp app;
    app.id = id;
    app.name = id.left(1).toUpper() + id.mid(1);
    app.bundleID = bundleIDFor(id);
    app.appBundleName = app.name + u".app"_s;
    app.version = version;
    app.minMacOS = u"26.0"_s;
    app.status = u"available"_s;
    app.summaryEN = u"Dubbing helper "_s + app.name;
    app.summaryRU = u"Помощник дубляжа "_s + app.name;
    app.changelogEN = u"Faster loudness pass"_s;
    app.changelogRU = u"Быстрее проход громкости"_s;
    app.downloadURL = CatalogHost::address(u"/packages/"_s + id + u".zip"_s);
    app.downloadType = u"zip"_s;
    // Has the 64-digit length of a SHA-256 in hex. publishPackage() replaces it, and the size
    // below, with the values of the zip it packs.
    app.sha256 = QString(64, u'a');
    app.sizeBytes = 48'200'000;
    return app;
}

QString installedPath(const CatalogApp& app)
{
    return testsupport::homeDir() + u"/Applications/Zarvelline/"_s + app.appBundleName;
}

void resetUserState()
{
    // The .Rollback folder lies inside this one, so one recursive removal clears the copies of
    // both installCopy() and rollbackCopy().
    QDir(testsupport::homeDir() + u"/Applications/Zarvelline"_s).removeRecursively();
    for (const char* key : { QuorSettingsKeys::channel, QuorSettingsKeys::autoUpdateEnabled,
                             QuorSettingsKeys::minimizeToTrayOnClose, QuorSettingsKeys::startMinimizedInTray,
                             QuorSettingsKeys::notifyOnSilentUpdate }) {
        DefaultsStore().remove(QString::fromLatin1(key));
    }
}

namespace {
// Writes a minimal bundle at `path`, replacing what was there so that no file of an earlier copy
// survives. The version comes from the argument, not from app.version: an entry at 1.2 can have a
// copy at 1.0 installed.
QString writeCopy(const QString& path, const CatalogApp& app, const QString& version)
{
    QDir(path).removeRecursively();
    testsupport::writeFile(path + u"/Contents/Info.plist"_s,
                           testsupport::infoPlistXML(app.bundleID, version, u"Tool"_s));
    // When run, the script creates Tool.opened beside itself, a trace on disk that the tool was
    // launched. It needs the execute permission set below.
    testsupport::writeFile(path + u"/Contents/MacOS/Tool"_s, "#!/bin/sh\ntouch \"$0.opened\"\n");
    QFile::setPermissions(path + u"/Contents/MacOS/Tool"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
} // namespace

QString installCopy(const CatalogApp& app, const QString& version)
{
    return writeCopy(installedPath(app), app, version);
}

QString rollbackCopy(const CatalogApp& app, const QString& version)
{
    return writeCopy(testsupport::homeDir() + u"/Applications/Zarvelline/.Rollback/"_s + app.appBundleName,
                     app, version);
}

CatalogHost::CatalogHost()
    : m_server(std::make_unique<testsupport::TestServer>(testsupport::TestServer::Tls::localhost))
    , m_served(testsupport::testRoot() + u"/served"_s)
{
    QDir().mkpath(m_served + u"/packages"_s);
    m_server->serveFolder(m_served);
    // The hook holds a single port, so a second host alive at the same time would take over the
    // first one's traffic.
    testsupport::hooks().catalogHostPort = m_server->port();
}

CatalogHost::~CatalogHost()
{
    // Runs before the members are destroyed, so the port is cleared while the server still exists.
    testsupport::hooks().catalogHostPort = 0;
}

QString CatalogHost::address(const QString& path)
{
    return u"https://"_s + QString::fromUtf8(quor::build::kCatalogHost) + path;
}

void CatalogHost::publish(const QList<CatalogApp>& apps)
{
    // Serialised once, so the served file and the signature come from the same bytes.
    const QByteArray json = catalogJSON(apps);
    m_server->setFile(u"/catalog.json"_s, json);
    m_server->setFile(u"/catalog.json.sig"_s, catalogSignature(json));
}

// Changes `app` in place, so publish() has to come afterwards for the catalog to carry the new
// version, address, checksum and size.
void CatalogHost::publishPackage(CatalogApp& app, const QString& version, qint64 fillerBytes)
{
    using namespace testsupport;
    const QString folder = testRoot() + u"/bundles/"_s + app.id + u"-"_s + version;
    BundleLayout layout = BundleBuilder::trustedLayout(app.appBundleName, app.bundleID, version);
    // Built without signature or ticket at first, because a file added to a signed bundle would
    // break its seal. The order is filler, signing, notarizing, packing, and only then the
    // checksum and size of the finished zip.
    layout.signer = Signer::none;
    layout.notary = Notary::none;
    const QString bundle = BundleBuilder::build(layout, folder);
    if (fillerBytes > 0) {
        QDir().mkpath(bundle + u"/Contents/Resources"_s);
        QFile filler(bundle + u"/Contents/Resources/filler.bin"_s);
        EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
        // Random bytes: zip would shrink zeros to nothing.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = char((i * 2654435761u) >> 13);
        }
        // The last block is cut to what remains: 2.5 MiB of filler is written as 1, 1 and 0.5 MiB.
        for (qint64 written = 0; written < fillerBytes; written += block.size()) {
            filler.write(block.left(qsizetype(std::min<qint64>(block.size(), fillerBytes - written))));
        }
    }
    BundleBuilder::sign(bundle, Signer::team);
    BundleBuilder::notarize(bundle, Notary::notary);
    const QString zip = m_served + u"/packages/"_s + app.id + u".zip"_s;
    BundleBuilder::packZip(zip, { bundle });
    app.version = version;
    app.downloadURL = address(u"/packages/"_s + app.id + u".zip"_s);
    app.sha256 = CatalogSecurity::sha256Hex(zip);
    app.sizeBytes = std::uint64_t(QFileInfo(zip).size());
}

void CatalogHost::throttle(const CatalogApp& app, int chunkBytes, int delayMs)
{
    testsupport::Route route;
    // The zip is read into the route now, so publishPackage() must have run for this entry, and a
    // package packed later needs another call.
    route.body = testsupport::readFile(m_served + u"/packages/"_s + app.id + u".zip"_s);
    route.chunkBytes = chunkBytes;
    route.chunkDelayMilliseconds = delayMs;
    route.ranges = true;
    // The inner quotes belong to the ETag syntax: id "echo" sends "pkg-echo" with its quotes.
    route.headers.append({ "ETag", "\"pkg-" + app.id.toUtf8() + "\"" });
    m_server->setRoute(u"/packages/"_s + app.id + u".zip"_s, route);
}

void settle(QWidget* window)
{
    QCoreApplication::processEvents();
    auto* main = qobject_cast<QuorMainWindow*>(window);
    if (main && main->catalogView()) {
        // The gate ends the wait too, so a window that shows it need not complete its cards. Any
        // other kind of widget skips this wait and only has its events processed.
        EXPECT_TRUE(waitFor([main] { return main->catalogView()->cardsComplete() || main->isGateShown(); }));
    }
    // Every layout a change asked for, and each one that asks for another,
    // however slow the machine: the window as the running loop would show it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void acceptAgreement()
{
    // resetUserState() does not remove this key, so the acceptance outlasts a reset.
    DefaultsStore().setString(QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion), u"2026-12-15"_s);
}

} // namespace uitest
