/*
 * Checks how a catalog and its detached signature are fetched, verified and decoded for the four
 * channels: public, studio, LAN server and local folder. Helpers build a small catalog, sign it
 * with the development key and turn a thrown error into text, so that most tests are tables of
 * input, message and audit lines. The fixtures put both files on a local test server, run one
 * fetch and then compare the requests the server saw with the lines in the audit log. The test
 * hooks, the interface language and the audit log are state shared between steps, so tests that
 * change the hooks or the language put them back. A test that needs exact audit lines after
 * earlier fetches removes the log file first.
 */
#include "config/QuorBuildConfig.h"
#include "core/LocalizationKA.h"
#include "installer/InstallerEngine.h"
#include "platform/PlatformError.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using testsupport::auditEntries;
using testsupport::TestServer;

namespace {

// The marker %1 stands in both the id and the bundleID, and one arg() call fills both, so "tool0"
// gives the id "tool0" and a bundle ID that ends in ".tool0". The blank texts and the zero size
// are enough for the catalog to decode.
const QString kAppJSON = QStringLiteral(
    R"({"id":"%1","name":"Tool","bundleID":"com.zarvelline.%1","appBundleName":"Tool.app","version":"1.0",)"
    R"("minMacOS":"26.0","status":"available","summaryEN":"","summaryRU":"","changelogEN":"","changelogRU":"",)"
    R"("iconURL":"","pageURL":"","downloadURL":"","downloadType":"zip","sha256":"","sizeBytes":0})");

// Builds an unsigned catalog with the given number of entries. The default team ID is the one the
// build expects, so a test passes another one only to provoke a mismatch. The time stamp is a
// parameter because the audit line quotes it.
QByteArray catalogJSON(int apps, const QString& teamID = QString::fromUtf8(quor::build::kTeamID),
                       const QString& generatedAt = QStringLiteral("2026-12-20T10:00:00Z"))
{
    // With apps = 0 the list stays empty and the join gives "apps":[], a valid catalog without
    // entries. With apps = 2 it holds tool0 and tool1, so the IDs are distinct.
    QStringList entries;
    for (int i = 0; i < apps; ++i) {
        entries.append(kAppJSON.arg(QStringLiteral("tool%1").arg(i)));
    }
    // The three texts go in with a single arg() call, which replaces all markers in one pass. With
    // chained calls, a "%" followed by a digit inside an inserted text could be taken for a
    // marker.
    return QStringLiteral(
               R"({"schemaVersion":1,"generatedAt":"%1","teamID":"%2","channel":"public","apps":[%3]})")
        .arg(generatedAt, teamID, entries.join(QLatin1Char(',')))
        .toUtf8();
}

// The Base64 signature file (with its line feed) by the development catalog key.
QByteArray signatureOf(const QByteArray& catalog)
{
    // Strict decoding gets the text without the white space around it, which trimmed() removes.
    // The key fixture must hold valid Base64, because the result is dereferenced at once.
    const auto key
        = Base64::decodeStrict(testsupport::fixtureBytes(QStringLiteral("dev-keys/catalog.key")).trimmed());
    // The signature covers the exact bytes of the catalog. A test therefore has to publish the
    // same QByteArray it signed; building the JSON anew with other arguments gives a signature
    // that does not match.
    return Base64::encode(CatalogSecurity::ed25519Sign(*key, catalog)) + '\n';
}

// Gives a well-formed signature by the right key over a different text. It decodes without
// trouble, so a refusal comes from the verification itself and not from the Base64 step.
QByteArray badSignature()
{
    return signatureOf("some other text");
}

// Runs one fetch and hands back the error text in the current language. The manifest is dropped on
// success and "(no error)" comes back instead, so an unexpected success shows up as a mismatch in
// the caller's EXPECT_EQ.
QString fetchError(QuorChannel channel, const QString& key, const QString& folder, const QString& lan)
{
    try {
        InstallerEngine::fetchVerifiedManifest(channel, key, folder, lan);
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
    return QStringLiteral("(no error)");
}

// Puts the result and the failure into one string, so that a table needs a single column for both.
// The "error: " prefix keeps a message from being mistaken for a normalised address.
QString lanError(const QString& text)
{
    try {
        return InstallerEngine::normalizedLANBaseURL(text).toString();
    } catch (const std::exception& error) {
        return QStringLiteral("error: ") + localizedDescription(error);
    }
}

// The maker's catalog host, served over HTTPS by a test server that the
// client reaches through the catalog-host mapping of the test seam.
class CatalogHostTest : public ::testing::Test
{
protected:
    // The server is a member and is built with the fixture, before SetUp runs, so its port is
    // known here. The hook is shared by the whole process; TearDown sets it back to 0 so that the
    // next test does not inherit the port of a server that is gone.
    void SetUp() override { testsupport::hooks().catalogHostPort = server.port(); }
    void TearDown() override { testsupport::hooks().catalogHostPort = 0; }

    // Stores the catalog and a matching signature under the same path plus ".sig". The path
    // decides the channel: the public one reads from the root and the studio one from /studio.
    void publish(const QString& catalogPath, const QByteArray& catalog)
    {
        server.setFile(catalogPath, catalog);
        server.setFile(catalogPath + QStringLiteral(".sig"), signatureOf(catalog));
    }

    TestServer server { TestServer::Tls::localhost };
};

// A studio LAN server: plain HTTP on the loopback address.
class LANServerTest : public ::testing::Test
{
protected:
    // The folder goes in front of "/catalog.json" as it is, so it starts with a slash and ends
    // without one. An empty string publishes at the root of the server.
    void publish(const QString& folder, const QByteArray& catalog)
    {
        server.setFile(folder + QStringLiteral("/catalog.json"), catalog);
        server.setFile(folder + QStringLiteral("/catalog.json.sig"), signatureOf(catalog));
    }
    TestServer server;
};

} // namespace

// ---- The channel -------------------------------------------------------------

TEST(QuorChannelTest, rawValuesAndCaptions)
{
    // The public caption contains the host name from the build settings, so the expected texts are
    // put together here and hold for another configured host too.
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    const struct
    {
        QuorChannel channel;
        const char* raw;
        QString en;
        QString ru;
        QString ka;
    } rows[] = {
        { QuorChannel::publicRelease, "public", QStringLiteral("Public (") + host + QLatin1Char(')'),
          QStringLiteral("Публичный (") + host + QLatin1Char(')'),
          QStringLiteral("საჯარო (") + host + QLatin1Char(')') },
        { QuorChannel::studioPrivate, "studio", QStringLiteral("Studio Channel (Private Key)"),
          QStringLiteral("Студийный канал (По ключу)"), QStringLiteral("სტუდიის არხი (პირადი გასაღები)") },
        { QuorChannel::studioLanServer, "lan", QStringLiteral("Studio LAN Server (NAS / Air-Gapped)"),
          QStringLiteral("Локальный сервер студии (NAS / Оффлайн)"),
          QStringLiteral("სტუდიის LAN სერვერი (NAS / იზოლირებული)") },
        { QuorChannel::localFolder, "local", QStringLiteral("Local Folder (USB / Mounted Share)"),
          QStringLiteral("Локальная папка (Флешка / Диск)"),
          QStringLiteral("ლოკალური საქაღალდე (USB / მიერთებული დისკი)") },
    };
    // This has to be an ASSERT, because the loop below indexes allCases with the row number and
    // must not run past its end. The rows also have to keep the order of allCases.
    ASSERT_EQ(QuorChannels::allCases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(QuorChannels::allCases[i], row.channel);
        EXPECT_EQ(QuorChannels::rawValue(row.channel), QLatin1String(row.raw));
        EXPECT_EQ(QuorChannels::fromRawValue(QLatin1String(row.raw)), row.channel);
        EXPECT_EQ(QuorChannels::title(row.channel, AppLanguage::en), row.en);
        EXPECT_EQ(QuorChannels::title(row.channel, AppLanguage::ru), row.ru);
        EXPECT_EQ(QuorChannels::title(row.channel, AppLanguage::ka), row.ka);
        // A channel hashes like its raw text under the same seed, here 7. Changing a raw value
        // therefore changes the hash as well.
        EXPECT_EQ(qHash(row.channel, 7), qHash(QString::fromLatin1(row.raw), 7));
    }
    // Parsing is exact: another letter case, a blank on either side, a trailing line feed, the
    // empty text and the enumerator's own name all give no channel. Nothing is trimmed or guessed.
    for (const char* text :
         { "Public", "PUBLIC", " public", "public ", "lan\n", "", "publicRelease", "usb" }) {
        EXPECT_FALSE(QuorChannels::fromRawValue(QString::fromLatin1(text)).has_value()) << text;
    }
    // The channel inserted twice counts once, so three values leave a set of 2. This needs
    // equality and qHash to agree.
    const QSet<QuorChannel> set { QuorChannel::studioPrivate, QuorChannel::studioPrivate,
                                  QuorChannel::localFolder };
    EXPECT_EQ(set.size(), 2);
}

// ---- Success from every source ---------------------------------------------

TEST_F(CatalogHostTest, publicAndStudioChannelsFetchFromTheCatalogHost)
{
    // The two catalogs differ in their number of entries, 2 and 3, so the counts below tell which
    // path each channel read. If both had the same size, a mix-up of the paths would go unseen in
    // the counts.
    publish(QStringLiteral("/catalog.json"), catalogJSON(2));
    publish(
        QStringLiteral("/studio/catalog.json"),
        catalogJSON(3, QString::fromUtf8(quor::build::kTeamID), QStringLiteral("2026-12-21T08:30:00.5Z")));

    const CatalogManifest pub
        = InstallerEngine::fetchVerifiedManifest(QuorChannel::publicRelease, {}, {}, {});
    EXPECT_EQ(pub.apps.size(), 2);
    const CatalogManifest studio
        = InstallerEngine::fetchVerifiedManifest(QuorChannel::studioPrivate, {}, {}, {});
    EXPECT_EQ(studio.apps.size(), 3);

    // Each fetch asks for the catalog first and the signature second, and for nothing else. The
    // list covers both fetches because the log is not cleared between them.
    EXPECT_EQ(server.requestedPaths(),
              QStringList({ "/catalog.json", "/catalog.json.sig", "/studio/catalog.json",
                            "/studio/catalog.json.sig" }));
    // The time is quoted as the catalog wrote it, including the fraction in "30:00.5Z". Reading it
    // into a date and formatting it again could lose that fraction.
    EXPECT_EQ(auditEntries(),
              QStringList({ "[CATALOG_OK] channel=public apps=2 generatedAt=2026-12-20T10:00:00Z",
                            "[CATALOG_OK] channel=studio apps=3 generatedAt=2026-12-21T08:30:00.5Z" }));
}

TEST_F(LANServerTest, lanServerFetchesFromTheBaseAddress)
{
    publish(QStringLiteral("/share"), catalogJSON(1));
    // As typed in the settings: blanks and trailing slashes.
    const QString text = QStringLiteral("  http://127.0.0.1:%1/share//\n").arg(server.port());
    // The text is trimmed and loses both trailing slashes, which leaves ".../share", and the file
    // names are then added to it. The requested paths below show that no double slash remains.
    const CatalogManifest manifest = InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer,
                                                                            QStringLiteral("key"), {}, text);
    EXPECT_EQ(manifest.apps.size(), 1);
    EXPECT_EQ(server.requestedPaths(), QStringList({ "/share/catalog.json", "/share/catalog.json.sig" }));
    EXPECT_EQ(auditEntries(),
              QStringList({ "[CATALOG_OK] channel=lan apps=1 generatedAt=2026-12-20T10:00:00Z" }));

    // "localhost" without a scheme is admitted too and gets "http://".
    server.clearLog();
    // The audit log still holds the line of the first fetch, so this part looks only at the number
    // of entries and at the requests, which were cleared just before.
    const QString bare = QStringLiteral("localhost:%1/share").arg(server.port());
    EXPECT_EQ(InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, bare).apps.size(),
              1);
    EXPECT_EQ(server.requestedPaths().size(), 2);
}

TEST(LocalFolderTest, localFolderReadsBothFilesAndAcceptsAnEmptyCatalog)
{
    const QString folder = testsupport::homeDir() + QStringLiteral("/Catalog");
    const QByteArray catalog = catalogJSON(0);
    testsupport::writeFile(folder + QStringLiteral("/catalog.json"), catalog);
    testsupport::writeFile(folder + QStringLiteral("/catalog.json.sig"), signatureOf(catalog));

    // "~" names the home folder; blanks around the text and a trailing slash go.
    for (const QString& text : { QStringLiteral("~/Catalog"), QStringLiteral(" ~/Catalog/ \n"), folder }) {
        // The three spellings lead to the same folder, and a catalog without entries is a success,
        // not an error. The log is kept between the rounds, which is why the check after the loop
        // expects the same line three times.
        const CatalogManifest manifest
            = InstallerEngine::fetchVerifiedManifest(QuorChannel::localFolder, {}, text, {});
        EXPECT_TRUE(manifest.apps.isEmpty());
    }
    EXPECT_EQ(
        auditEntries(),
        QStringList(3, QStringLiteral("[CATALOG_OK] channel=local apps=0 generatedAt=2026-12-20T10:00:00Z")));
}

// ---- Status failures ---------------------------------------------------------

TEST_F(CatalogHostTest, anAnswerOtherThan200FailsWithOneCatalogErrorLine)
{
    // The 204 and 206 rows show that success means exactly 200, not the whole 2xx range. The last
    // column shows where the fetch stops: a failing catalog means the signature is not asked for,
    // while a failing signature comes after both requests.
    const struct
    {
        QuorChannel channel;
        const char* failingPath;
        int status;
        QString message;
        QStringList requested;
    } rows[] = {
        { QuorChannel::publicRelease,
          "/catalog.json",
          404,
          QStringLiteral("Catalog unavailable (HTTP 404)"),
          { "/catalog.json" } },
        { QuorChannel::publicRelease,
          "/catalog.json",
          500,
          QStringLiteral("Catalog unavailable (HTTP 500)"),
          { "/catalog.json" } },
        { QuorChannel::publicRelease,
          "/catalog.json",
          204,
          QStringLiteral("Catalog unavailable (HTTP 204)"),
          { "/catalog.json" } },
        { QuorChannel::studioPrivate,
          "/studio/catalog.json",
          206,
          QStringLiteral("Catalog unavailable (HTTP 206)"),
          { "/studio/catalog.json" } },
        { QuorChannel::publicRelease,
          "/catalog.json.sig",
          404,
          QStringLiteral("Catalog signature unavailable (HTTP 404)"),
          { "/catalog.json", "/catalog.json.sig" } },
        { QuorChannel::studioPrivate,
          "/studio/catalog.json.sig",
          500,
          QStringLiteral("Catalog signature unavailable (HTTP 500)"),
          { "/studio/catalog.json", "/studio/catalog.json.sig" } },
    };
    for (const auto& row : rows) {
        // Publishing both catalogs again undoes the status set by the row before. The fifth row,
        // for example, needs a good answer for /catalog.json, which the first three rows made
        // fail.
        publish(QStringLiteral("/catalog.json"), catalogJSON(1));
        publish(QStringLiteral("/studio/catalog.json"), catalogJSON(1));
        server.setStatus(QString::fromLatin1(row.failingPath), row.status, "not here");
        server.clearLog();
        // Without this the lines of earlier rows would still be in the log, and the check for
        // exactly one line would fail from the second row on.
        QFile::remove(QuorAuditLog::logFilePath());

        EXPECT_EQ(fetchError(row.channel, QStringLiteral("k"), {}, {}), row.message) << row.failingPath;
        EXPECT_EQ(server.requestedPaths(), row.requested) << row.failingPath;
        // The audit line names the path alone, without the host, and has the same form for the
        // catalog and the signature. Only the message for the user tells the two apart.
        EXPECT_EQ(auditEntries(),
                  QStringList({ QStringLiteral("[CATALOG_ERROR] HTTP %1 fetching %2")
                                    .arg(row.status)
                                    .arg(QString::fromLatin1(row.failingPath)) }));
    }
}

TEST_F(LANServerTest, lanAnswerOtherThan200NamesTheFullAddress)
{
    // The port is chosen at run time, so the base address is built here and used again for the
    // expected audit line.
    const QString base = QStringLiteral("http://127.0.0.1:%1/z").arg(server.port());
    const struct
    {
        const char* failingFile;
        int status;
        const char* message;
        // 1 when the catalog itself fails, since the signature is then skipped, and 2 when the
        // signature fails after a good catalog.
        int requests;
    } rows[] = {
        { "catalog.json", 404, "LAN catalog unavailable (HTTP 404)", 1 },
        { "catalog.json", 206, "LAN catalog unavailable (HTTP 206)", 1 },
        { "catalog.json.sig", 500, "LAN catalog signature unavailable (HTTP 500)", 2 },
        { "catalog.json.sig", 204, "LAN catalog signature unavailable (HTTP 204)", 2 },
    };
    for (const auto& row : rows) {
        publish(QStringLiteral("/z"), catalogJSON(1));
        server.setStatus(QStringLiteral("/z/") + QLatin1String(row.failingFile), row.status, "gone");
        server.clearLog();
        QFile::remove(QuorAuditLog::logFilePath());

        EXPECT_EQ(fetchError(QuorChannel::studioLanServer, {}, {}, base), QLatin1String(row.message));
        EXPECT_EQ(server.requests().size(), row.requests) << row.message;
        // On a LAN server the line carries the base address and the file name, because the server
        // is the user's own choice and a bare path would not identify it. The status fills %1
        // first, then the base and the file fill %2 and %3.
        EXPECT_EQ(auditEntries(),
                  QStringList({ QStringLiteral("[CATALOG_ERROR] LAN HTTP %1 fetching %2/%3")
                                    .arg(row.status)
                                    .arg(base, QLatin1String(row.failingFile)) }));
    }
}

TEST_F(CatalogHostTest, statusMessagesFollowTheLanguage)
{
    // The status stays in place for both fetches below, and the log is not removed between them,
    // which gives two equal audit lines at the end.
    server.setStatus(QStringLiteral("/catalog.json"), 503);
    L10n::shared().setLanguage(AppLanguage::ru);
    EXPECT_EQ(fetchError(QuorChannel::publicRelease, {}, {}, {}),
              QStringLiteral("Каталог недоступен (HTTP 503)"));
    L10n::shared().setLanguage(AppLanguage::ka);
    // The expected Georgian text comes from looking up the complete English message, number
    // included, so the translation has to cope with the 503 inside it.
    EXPECT_EQ(fetchError(QuorChannel::publicRelease, {}, {}, {}),
              LocalizationKA::translate(QStringLiteral("Catalog unavailable (HTTP 503)")));
    // The language belongs to a shared object and would carry over into later tests, whose
    // expected messages are English.
    L10n::shared().setLanguage(AppLanguage::en);
    // The audit details stay English.
    EXPECT_EQ(auditEntries(),
              QStringList(2, QStringLiteral("[CATALOG_ERROR] HTTP 503 fetching /catalog.json")));
}

// ---- The studio key ----------------------------------------------------------

TEST_F(CatalogHostTest, studioHeaderGoesOnlyToTheStudioChannelAndOnlyWhenSet)
{
    publish(QStringLiteral("/catalog.json"), catalogJSON(1));
    publish(QStringLiteral("/studio/catalog.json"), catalogJSON(1));
    const struct
    {
        QuorChannel channel;
        QString key;
        // An empty optional means that the header was absent, which is different from a header
        // with an empty value. The key is sent as UTF-8, so the last letter of the first key
        // arrives as the two bytes ce a9.
        std::optional<QByteArray> received; // as the server reads the header
    } rows[] = {
        { QuorChannel::studioPrivate, QStringLiteral("k3y-Ω"), QByteArray("k3y-\xce\xa9") },
        // HTTP does not count the blanks around a value as part of it.
        { QuorChannel::studioPrivate, QStringLiteral(" padded "), QByteArray("padded") },
        { QuorChannel::studioPrivate, QString(), std::nullopt },
        { QuorChannel::publicRelease, QStringLiteral("k3y"), std::nullopt },
    };
    for (const auto& row : rows) {
        // The server counts requests from the start of its log, so it is cleared per row and the
        // assertion below can demand exactly the catalog and the signature.
        server.clearLog();
        InstallerEngine::fetchVerifiedManifest(row.channel, row.key, {}, {});
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        for (const auto& request : requests) {
            // The header is checked on both requests, so the signature has to be fetched with the
            // same key as the catalog. On the public channel a key that is set is still left out.
            EXPECT_EQ(request.header("X-Zarvelline-Studio-Key"), row.received) << request.path.toStdString();
        }
    }
    // A key of blanks goes into the header unchanged (the server reads it as
    // the empty value, which cpp-httplib does not log; the client's own test
    // sees it on the wire).
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Three blanks are not an empty key: they produce one header with the blanks kept. The null
    // key gives an empty list, so no header is sent at all.
    EXPECT_EQ(InstallerEngine::studioKeyHeaders(QStringLiteral("   ")),
              Headers({ { "X-Zarvelline-Studio-Key", "   " } }));
    EXPECT_EQ(InstallerEngine::studioKeyHeaders(QString()), Headers());
    server.clearLog();
    EXPECT_EQ(
        InstallerEngine::fetchVerifiedManifest(QuorChannel::studioPrivate, QStringLiteral("   "), {}, {})
            .apps.size(),
        1);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(LANServerTest, studioKeyIsNeverSentToALANServer)
{
    publish(QString(), catalogJSON(1));
    InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, QStringLiteral("secret"), {},
                                           server.origin());
    // If the fetch made no requests, the loop below would check nothing and pass, so the count is
    // asserted first.
    ASSERT_EQ(server.requests().size(), 2);
    for (const auto& request : server.requests()) {
        EXPECT_FALSE(request.header("X-Zarvelline-Studio-Key").has_value());
    }
}

TEST_F(CatalogHostTest, keyWithAControlCharacterIsNeverPutIntoAHeader)
{
    publish(QStringLiteral("/studio/catalog.json"), catalogJSON(1));
    const QString message = QStringLiteral("The studio access key contains a line break or another control "
                                           "character and cannot be sent. Enter the key "
                                           "again in Preferences.");
    // The samples cover a line break in the middle, at the end and at the start, then a tab, a
    // zero character, 0x7f and 0x85. The last one shows that the rule goes beyond ASCII control
    // characters. A line break inside a header value would end the header and begin another one.
    for (const QString& key :
         { QStringLiteral("abc\r\nX-Injected: 1"), QStringLiteral("abc\n"), QStringLiteral("\rabc"),
           QStringLiteral("a\tb"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
           QStringLiteral("a\x7f"), QStringLiteral("a") + QChar(0x85) }) {
        EXPECT_EQ(fetchError(QuorChannel::studioPrivate, key, {}, {}), message);
    }
    // The key is checked before anything is sent, so even the catalog request is missing from the
    // server's log. The refusal leaves no audit line either.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(auditEntries().isEmpty());

    L10n::shared().setLanguage(AppLanguage::ru);
    EXPECT_EQ(fetchError(QuorChannel::studioPrivate, QStringLiteral("a\nb"), {}, {}),
              QStringLiteral(
                  "Ключ доступа студии содержит перевод строки или другой управляющий символ и не может быть "
                  "отправлен. Введите ключ заново в настройках."));
    L10n::shared().setLanguage(AppLanguage::ka);
    EXPECT_EQ(fetchError(QuorChannel::studioPrivate, QStringLiteral("a\nb"), {}, {}),
              LocalizationKA::translate(message));
    L10n::shared().setLanguage(AppLanguage::en);
    // On the public channel the key is not read at all.
    publish(QStringLiteral("/catalog.json"), catalogJSON(1));
    // The same key that was refused above does no harm here, because this channel neither sends
    // nor checks it. The fetch succeeds with its one entry.
    EXPECT_EQ(
        InstallerEngine::fetchVerifiedManifest(QuorChannel::publicRelease, QStringLiteral("a\nb"), {}, {})
            .apps.size(),
        1);
}

// ---- Transport failures and redirects ----------------------------------------

TEST(CatalogTransportTest, wrongCertificateIsATransportErrorWithoutAuditLine)
{
    TestServer untrusted(TestServer::Tls::untrusted);
    untrusted.setFile(QStringLiteral("/catalog.json"), catalogJSON(1));
    // This test has no fixture, so it sets the port hook by hand and must reset it. EXPECT_THROW
    // does not leave the test when it fails, so the reset below is reached in that case too.
    testsupport::hooks().catalogHostPort = untrusted.port();
    EXPECT_THROW(InstallerEngine::fetchVerifiedManifest(QuorChannel::publicRelease, {}, {}, {}),
                 platform::PlatformError);
    testsupport::hooks().catalogHostPort = 0;
    // The connection fails while the certificate is checked, before an HTTP request exists, so the
    // server has nothing to log.
    EXPECT_TRUE(untrusted.requests().isEmpty());
    EXPECT_TRUE(auditEntries().isEmpty());
}

TEST_F(CatalogHostTest, redirectsStayOnTheCatalogHostOverHttps)
{
    TestServer elsewhere(TestServer::Tls::localhost);
    TestServer plain;
    const QByteArray catalog = catalogJSON(1);
    server.setFile(QStringLiteral("/mirror/catalog.json"), catalog);
    // The signature is placed only beside the original address, not under /mirror. The fetch can
    // succeed only if a redirect of the catalog does not move the signature's address along with
    // it.
    server.setFile(QStringLiteral("/studio/catalog.json.sig"), signatureOf(catalog));

    // Followed: the same host over https, with the key.
    server.setRedirect(QStringLiteral("/studio/catalog.json"),
                       QStringLiteral("https://localhost/mirror/catalog.json"));
    EXPECT_EQ(
        InstallerEngine::fetchVerifiedManifest(QuorChannel::studioPrivate, QStringLiteral("key"), {}, {})
            .apps.size(),
        1);
    // The redirect adds one request between the two usual ones. The signature still comes from the
    // /studio path.
    EXPECT_EQ(server.requestedPaths(),
              QStringList({ "/studio/catalog.json", "/mirror/catalog.json", "/studio/catalog.json.sig" }));
    EXPECT_EQ(server.requests()[1].header("X-Zarvelline-Studio-Key"), QByteArray("key"));

    // Each target breaks one rule: the first keeps https but names another host, the second keeps
    // the host name but drops to http. Both servers really listen, so a redirect that was followed
    // would show up in their logs.
    const QString otherHost = QStringLiteral("https://127.0.0.1:%1/catalog.json").arg(elsewhere.port());
    const QString downgrade = QStringLiteral("http://localhost:%1/catalog.json").arg(plain.port());
    const struct
    {
        QString location;
        QString message;
    } rows[] = {
        { otherHost,
          QStringLiteral("Blocked untrusted URL (only https://localhost is allowed): ") + otherHost },
        { downgrade,
          QStringLiteral("Refused to follow a redirect from https://localhost/studio/catalog.json to ")
              + downgrade },
    };
    for (const auto& row : rows) {
        server.setRedirect(QStringLiteral("/studio/catalog.json"), row.location);
        server.clearLog();
        EXPECT_EQ(fetchError(QuorChannel::studioPrivate, QStringLiteral("key"), {}, {}), row.message);
        // The fetch ends at the refused redirect, so the signature is not requested afterwards.
        EXPECT_EQ(server.requestedPaths(), QStringList({ "/studio/catalog.json" }));
    }
    // Neither the other host nor the plain server saw a request, so the key
    // never left the catalog host.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(LANServerTest, redirectsStayOnPrivateAddresses)
{
    publish(QStringLiteral("/real"), catalogJSON(1));
    // One redirect uses a full address and the other a bare path, so both forms of the Location
    // header have to be resolved.
    server.setRedirect(QStringLiteral("/catalog.json"), server.url(QStringLiteral("/real/catalog.json")));
    server.setRedirect(QStringLiteral("/catalog.json.sig"), QStringLiteral("/real/catalog.json.sig"));
    EXPECT_EQ(InstallerEngine::fetchVerifiedManifest(QuorChannel::studioLanServer, {}, {}, server.origin())
                  .apps.size(),
              1);

    // The successful fetch above has written its own line, which would spoil the check for a
    // single rejection line.
    QFile::remove(QuorAuditLog::logFilePath());
    server.setRedirect(QStringLiteral("/catalog.json"), QStringLiteral("http://203.0.113.7/catalog.json"));
    server.clearLog();
    EXPECT_EQ(
        fetchError(QuorChannel::studioLanServer, {}, {}, server.origin()),
        QStringLiteral(
            "Blocked non-private host (203.0.113.7). Studio LAN Server mode only allows private LAN IPv4 "
            "(10.x, 172.16-31.x, 192.168.x) or .local hosts."));
    // The target is judged before a connection to it is made, and the signature is not asked for,
    // so the first request is the only one.
    EXPECT_EQ(server.requestedPaths(), QStringList({ "/catalog.json" }));
    EXPECT_EQ(auditEntries(), QStringList({ "[SECURITY_REJECT] Blocked non-private LAN host: 203.0.113.7" }));
}

TEST(LANRedirectTest, httpsLANServerNeverDropsToHttp)
{
    TestServer secure(TestServer::Tls::localhost);
    TestServer plain;
    const QByteArray catalog = catalogJSON(1);
    plain.setFile(QStringLiteral("/catalog.json"), catalog);
    // Both ends are the local machine, which the LAN rule admits, so the change from https to http
    // is the one reason left for a refusal.
    secure.setRedirect(QStringLiteral("/catalog.json"), plain.url(QStringLiteral("/catalog.json")));
    const QString error = fetchError(QuorChannel::studioLanServer, {}, {}, secure.origin());
    // Only the beginning is compared, because the port that follows differs from run to run.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Refused to follow a redirect from https://localhost:")))
        << error.toStdString();
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(LANServerTest, peerAddressOutsideThePrivateRangesIsRefused)
{
    publish(QString(), catalogJSON(1));
    // The seam makes the loopback peer count as outside the private ranges,
    // so the refusal is seen on a real connection.
    testsupport::hooks().refusedLANPeers = { QStringLiteral("127.0.0.1"), QStringLiteral("::1") };
    const QString tail = QStringLiteral("). Studio LAN Server mode only allows private LAN IPv4 (10.x, "
                                        "172.16-31.x, 192.168.x) or .local hosts.");
    // When the address was typed as a number, the host and the peer are the same text and the
    // message shows it once. The name used further down gives "localhost at" followed by the peer.
    EXPECT_EQ(fetchError(QuorChannel::studioLanServer, {}, {}, server.origin()),
              QStringLiteral("Blocked non-private host (127.0.0.1") + tail);
    EXPECT_EQ(auditEntries(), QStringList({ "[SECURITY_REJECT] Blocked non-private LAN host: 127.0.0.1" }));

    // A name is refused by the address it resolved to.
    const QString byName = QStringLiteral("http://localhost:%1").arg(server.port());
    // The name may resolve to the IPv4 or the IPv6 loopback address, and the hook refuses both.
    // The checks stop after "at" so that either one passes.
    const QString error = fetchError(QuorChannel::studioLanServer, {}, {}, byName);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Blocked non-private host (localhost at ")))
        << error.toStdString();
    EXPECT_TRUE(auditEntries().last().startsWith(
        QStringLiteral("[SECURITY_REJECT] Blocked non-private LAN host: localhost at ")));
    // The hook would otherwise make later LAN tests fail. The empty request log then shows that
    // the peer is judged after connecting but before a request is sent.
    testsupport::hooks().refusedLANPeers.clear();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(LANPeerRuleTest, admitsPrivateAndLoopbackPeersOnly)
{
    // The rows sit on the edges of the ranges: 16 and 31 as the second number after 172 are
    // admitted, 15 and 32 are not. An IPv4 address mapped into IPv6 is judged by its IPv4 part, so
    // the same prefix gives both answers. Link-local and unique local IPv6 addresses are refused,
    // and so are a name, an empty text and a number written with a leading zero.
    const struct
    {
        const char* peer;
        bool admitted;
    } rows[] = {
        { "10.0.0.5", true },
        { "10.255.255.255", true },
        { "172.16.0.1", true },
        { "172.31.255.1", true },
        { "192.168.1.10", true },
        { "127.0.0.1", true },
        { "127.45.6.7", true },
        { "::1", true },
        { "::ffff:192.168.1.10", true },
        { "::ffff:127.0.0.1", true },
        { "172.15.0.1", false },
        { "172.32.0.1", false },
        { "192.169.0.1", false },
        { "8.8.8.8", false },
        { "100.64.0.1", false },
        { "169.254.1.1", false },
        { "0.0.0.0", false },
        { "fe80::1", false },
        { "fd00::1", false },
        { "::ffff:8.8.8.8", false },
        { "::", false },
        { "", false },
        { "localhost", false },
        { "010.0.0.1", false },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CatalogSecurity::isAdmittedLANPeer(QLatin1String(row.peer)), row.admitted) << row.peer;
    }
    QFile::remove(QuorAuditLog::logFilePath());
    // The peer address decides and the URL only supplies the name for the report. The same host
    // therefore passes with one peer and throws with the other, and the passing call writes no
    // line.
    EXPECT_NO_THROW(
        CatalogSecurity::validatePrivateLANPeer(QStringLiteral("192.168.1.10"), QUrl("http://nas.local/")));
    EXPECT_THROW(
        CatalogSecurity::validatePrivateLANPeer(QStringLiteral("203.0.113.9"), QUrl("http://nas.local/")),
        QuorError);
    EXPECT_EQ(auditEntries(),
              QStringList({ "[SECURITY_REJECT] Blocked non-private LAN host: nas.local at 203.0.113.9" }));
}

// ---- The LAN address text ------------------------------------------------------

TEST(LANAddressTest, normalisesTheSettingsText)
{
    const QString enter = QStringLiteral("error: Please enter your Studio LAN Server URL (e.g. "
                                         "http://192.168.1.10:8088/zarvelline) in Preferences.");
    const struct
    {
        QString text;
        QString result;
        QStringList audit;
    } rows[] = {
        { QStringLiteral("192.168.1.10:8088/zarvelline/"),
          QStringLiteral("http://192.168.1.10:8088/zarvelline"),
          {} },
        { QStringLiteral("http://10.0.0.5:8088/share//"), QStringLiteral("http://10.0.0.5:8088/share"), {} },
        { QStringLiteral(" \t https://nas.local/cat \n"), QStringLiteral("https://nas.local/cat"), {} },
        { QStringLiteral("172.16.4.4"), QStringLiteral("http://172.16.4.4"), {} },
        { QStringLiteral("///"), enter, {} },
        { QStringLiteral("  \n "), enter, {} },
        { QString(), enter, {} },
        { QStringLiteral("http://10.0.0.5:99999/share"),
          QStringLiteral("error: Invalid Studio LAN Server URL: http://10.0.0.5:99999/share"),
          {} },
        { QStringLiteral("10.0.0.5 /share"),
          QStringLiteral("error: Invalid Studio LAN Server URL: http://10.0.0.5 /share"),
          {} },
        // A scheme other than http(s) gets no "http://" and is refused by the
        // private-LAN rule, with its audit line.
        { QStringLiteral("ftp://192.168.1.10/share"),
          QStringLiteral("error: Invalid Studio LAN Server URL: ftp://192.168.1.10/share"),
          { "[SECURITY_REJECT] Blocked invalid LAN URL: ftp://192.168.1.10/share" } },
        { QStringLiteral("http://8.8.8.8/share"),
          QStringLiteral("error: Blocked non-private host (8.8.8.8). Studio LAN Server mode only allows "
                         "private LAN IPv4 "
                         "(10.x, 172.16-31.x, 192.168.x) or .local hosts."),
          { "[SECURITY_REJECT] Blocked non-private LAN host: 8.8.8.8" } },
        { QStringLiteral("172.32.0.1:8088"),
          QStringLiteral(
              "error: Blocked non-private host (172.32.0.1). Studio LAN Server mode only allows private LAN "
              "IPv4 (10.x, 172.16-31.x, 192.168.x) or .local hosts."),
          { "[SECURITY_REJECT] Blocked non-private LAN host: 172.32.0.1" } },
    };
    for (const auto& row : rows) {
        // The log is removed per row, so rows without an audit entry really prove that nothing was
        // written.
        QFile::remove(QuorAuditLog::logFilePath());
        EXPECT_EQ(lanError(row.text), row.result) << row.text.toStdString();
        EXPECT_EQ(auditEntries(), row.audit) << row.text.toStdString();
    }
    // The base has lost its trailing slash, and adding the file name puts exactly one slash
    // between the two. The second case below does the same for an address with no path at all.
    const QUrl base = InstallerEngine::normalizedLANBaseURL(QStringLiteral("192.168.1.10:8088/zarvelline/"));
    EXPECT_EQ(InstallerEngine::appendingPathComponent(base, QStringLiteral("catalog.json")).toString(),
              QStringLiteral("http://192.168.1.10:8088/zarvelline/catalog.json"));
    const QUrl root = InstallerEngine::normalizedLANBaseURL(QStringLiteral("10.0.0.5:8088"));
    EXPECT_EQ(InstallerEngine::appendingPathComponent(root, QStringLiteral("catalog.json.sig")).toString(),
              QStringLiteral("http://10.0.0.5:8088/catalog.json.sig"));
}

TEST(LANAddressTest, messagesFollowTheLanguage)
{
    L10n::shared().setLanguage(AppLanguage::ru);
    EXPECT_EQ(
        lanError(QStringLiteral("/")),
        QStringLiteral(
            "error: Укажите адрес локального сервера студии (например, http://192.168.1.10:8088/zarvelline) "
            "в настройках."));
    EXPECT_EQ(lanError(QStringLiteral("10.0.0.5:99999")),
              QStringLiteral("error: Некорректный адрес локального сервера студии: http://10.0.0.5:99999"));
    L10n::shared().setLanguage(AppLanguage::en);
}

// ---- The local folder ----------------------------------------------------------

TEST(LocalFolderTest, missingFolderFilesAndEmptyText)
{
    const QString home = testsupport::homeDir();
    // The three fixtures are a file where a folder is expected, a folder with the catalog alone
    // and a folder with the signature alone. Their contents do not matter, because the fetch fails
    // before anything is verified.
    testsupport::writeFile(home + QStringLiteral("/plain-file"), "x");
    testsupport::writeFile(home + QStringLiteral("/OnlyCatalog/catalog.json"), "{}");
    testsupport::writeFile(home + QStringLiteral("/OnlySig/catalog.json.sig"), "x");
    const QString choose = QStringLiteral(
        "Please choose a Local Folder containing catalog.json and catalog.json.sig in Preferences.");
    // Messages show the resolved path: "~" is replaced by the home folder and the trailing slash
    // of "~/OnlyCatalog/" is gone. A plain file at the path counts as a folder that does not
    // exist, and one message covers either missing file.
    const struct
    {
        QString text;
        QString message;
    } rows[] = {
        { QString(), choose },
        { QStringLiteral(" \n\t"), choose },
        { QStringLiteral("~/Missing"),
          QStringLiteral("Local Folder does not exist: ") + home + QStringLiteral("/Missing") },
        { QStringLiteral("~/plain-file"),
          QStringLiteral("Local Folder does not exist: ") + home + QStringLiteral("/plain-file") },
        { QStringLiteral("~/OnlyCatalog/"),
          QStringLiteral("catalog.json or catalog.json.sig not found in ") + home
              + QStringLiteral("/OnlyCatalog") },
        { home + QStringLiteral("/OnlySig"),
          QStringLiteral("catalog.json or catalog.json.sig not found in ") + home
              + QStringLiteral("/OnlySig") },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fetchError(QuorChannel::localFolder, {}, row.text, {}), row.message)
            << row.text.toStdString();
    }
    EXPECT_TRUE(auditEntries().isEmpty());

    L10n::shared().setLanguage(AppLanguage::ru);
    EXPECT_EQ(fetchError(QuorChannel::localFolder, {}, QStringLiteral("~/OnlySig"), {}),
              QStringLiteral("В папке ") + home
                  + QStringLiteral("/OnlySig не найдены catalog.json или catalog.json.sig"));
    EXPECT_EQ(fetchError(QuorChannel::localFolder, {}, QStringLiteral("~/Missing"), {}),
              QStringLiteral("Локальная папка не найдена: ") + home + QStringLiteral("/Missing"));
    L10n::shared().setLanguage(AppLanguage::en);
}

// ---- Verification --------------------------------------------------------------

TEST(CatalogVerificationTest, signatureIsCheckedBeforeTheJSONAndTheTeamAfter)
{
    const QString folder = testsupport::homeDir() + QStringLiteral("/Cat");
    // The JSON breaks off inside the apps array, so decoding it must fail. It is used first with a
    // wrong signature and later with a right one, to tell which check comes first.
    const QByteArray malformed = "{\"schemaVersion\": 1, \"apps\": [";
    // The letters match the expected team ID except for their case, so the rejection shows that
    // the comparison is case-sensitive.
    const QByteArray wrongCase = catalogJSON(1, QString::fromUtf8(quor::build::kTeamID).toLower());
    const QString signatureMessage
        = QStringLiteral("CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted.");
    // The first row is wrong twice, in its signature and in its JSON, and reports the signature,
    // so the bytes are verified before they are decoded. Text that is not Base64 and an empty
    // signature file get the same answer as a wrong signature. The last row is signed correctly,
    // because otherwise the team check would not be reached.
    const struct
    {
        QByteArray catalog;
        QByteArray signature;
        QString message;
        QStringList audit;
    } rows[] = {
        { malformed,
          badSignature(),
          signatureMessage,
          { "[SECURITY_REJECT] Ed25519 signature verification failed for channel=local" } },
        { catalogJSON(1),
          "not base64 at all!\n",
          signatureMessage,
          { "[SECURITY_REJECT] Ed25519 signature verification failed for channel=local" } },
        { catalogJSON(1),
          "",
          signatureMessage,
          { "[SECURITY_REJECT] Ed25519 signature verification failed for channel=local" } },
        { wrongCase,
          signatureOf(wrongCase),
          QStringLiteral("CRITICAL: Catalog Team ID mismatch (")
              + QString::fromUtf8(quor::build::kTeamID).toLower() + QStringLiteral("). Update aborted."),
          { QStringLiteral("[SECURITY_REJECT] Catalog Team ID mismatch (")
            + QString::fromUtf8(quor::build::kTeamID).toLower() + QLatin1Char(')') } },
    };
    for (const auto& row : rows) {
        QFile::remove(QuorAuditLog::logFilePath());
        testsupport::writeFile(folder + QStringLiteral("/catalog.json"), row.catalog);
        testsupport::writeFile(folder + QStringLiteral("/catalog.json.sig"), row.signature);
        // fetchError() would hide the type of the error, so the call is caught here directly. The
        // error must be a QuorError and must not count as a cancellation; another exception type
        // would escape and fail the test.
        try {
            InstallerEngine::fetchVerifiedManifest(QuorChannel::localFolder, {}, folder, {});
            ADD_FAILURE() << "accepted " << row.message.toStdString();
        } catch (const QuorError& error) {
            EXPECT_EQ(error.message(), row.message);
            EXPECT_FALSE(error.isCancellation());
        }
        EXPECT_EQ(auditEntries(), row.audit) << row.message.toStdString();
    }

    // Correctly signed but not catalog JSON: the decoder's own error, no line.
    QFile::remove(QuorAuditLog::logFilePath());
    testsupport::writeFile(folder + QStringLiteral("/catalog.json"), malformed);
    testsupport::writeFile(folder + QStringLiteral("/catalog.json.sig"), signatureOf(malformed));
    // With a valid signature the same broken JSON gets as far as the decoder, whose own error type
    // comes through unchanged. Only the signature and team checks write rejection lines here.
    EXPECT_THROW(InstallerEngine::fetchVerifiedManifest(QuorChannel::localFolder, {}, folder, {}),
                 CatalogDecodingError);
    EXPECT_TRUE(auditEntries().isEmpty());

    L10n::shared().setLanguage(AppLanguage::ru);
    // The catalog on disk is still the malformed one, so the Russian signature message shows the
    // order of the checks once more.
    testsupport::writeFile(folder + QStringLiteral("/catalog.json.sig"), badSignature());
    EXPECT_EQ(fetchError(QuorChannel::localFolder, {}, folder, {}),
              QStringLiteral(
                  "КРИТИЧНО: Подпись Ed25519 для catalog.json не прошла проверку! Обновление прервано."));
    testsupport::writeFile(folder + QStringLiteral("/catalog.json"), wrongCase);
    testsupport::writeFile(folder + QStringLiteral("/catalog.json.sig"), signatureOf(wrongCase));
    // The message quotes the catalog's own ID, in lower case. It is spelled out here rather than
    // taken from kTeamID, so this text has to change together with the build setting.
    EXPECT_EQ(fetchError(QuorChannel::localFolder, {}, folder, {}),
              QStringLiteral("КРИТИЧНО: Неверный Team ID каталога (zqdevteam1). Обновление прервано."));
    L10n::shared().setLanguage(AppLanguage::en);
}

TEST_F(CatalogHostTest, networkSourcesVerifyWithTheirChannelName)
{
    // publish() would add a matching signature, so the two files are set one by one. Both requests
    // succeed with 200, and the failure comes from the verification alone.
    server.setFile(QStringLiteral("/studio/catalog.json"), catalogJSON(1));
    server.setFile(QStringLiteral("/studio/catalog.json.sig"), badSignature());
    EXPECT_EQ(
        fetchError(QuorChannel::studioPrivate, {}, {}, {}),
        QStringLiteral("CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted."));
    // The line names the raw value of the channel that was asked for, so the shared verification
    // step has to be told which source it is working for.
    EXPECT_EQ(auditEntries(),
              QStringList({ "[SECURITY_REJECT] Ed25519 signature verification failed for channel=studio" }));
}
