// --verify-catalog in its address mode: the real portal executable reading
// from a real HTTPS server on the loopback address.

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "platform/HttpClient.h"
#include "platform/PlatformError.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testsupport::TestServer;

namespace {

// The verdict line in kVerified repeats three facts from this text: its one app, its teamID and
// its generatedAt, so the two constants must change together. The bytes are served and signed
// exactly as they stand here, line feeds included.
const QByteArray kCatalog
    = R"({"schemaVersion":1,"generatedAt":"2026-12-20T10:00Z","teamID":"ZQDEVTEAM1","channel":"public","apps":[
 {"id":"a","name":"A","bundleID":"x.a","appBundleName":"A.app","version":"1","minMacOS":"26","status":"available","summaryEN":"","summaryRU":"","changelogEN":"","changelogRU":"","iconURL":"","pageURL":"","downloadURL":"","downloadType":"zip","sha256":"","sizeBytes":0}]})";

// Signs the exact bytes given, so the signature fits only that text. The key file is trimmed
// before decoding, which keeps a line end in the fixture out of the strict decoder.
QByteArray signatureOf(const QByteArray& catalog)
{
    const auto key
        = Base64::decodeStrict(testsupport::fixtureBytes(QStringLiteral("dev-keys/catalog.key")).trimmed());
    return Base64::encode(CatalogSecurity::ed25519Sign(*key, catalog)) + '\n';
}

class VerifyCatalogAddress : public ::testing::Test
{
protected:
    // Every test of this fixture starts from a valid pair, the signature at the catalog's path
    // plus ".sig". A test that needs another answer sets the same path again.
    void SetUp() override
    {
        server.setFile(QStringLiteral("/catalog.json"), kCatalog);
        server.setFile(QStringLiteral("/catalog.json.sig"), signatureOf(kCatalog));
    }

    // Runs the command and checks its one-line, silent-stderr contract.
    testsupport::ProcessResult verify(const QStringList& args)
    {
        auto result = testsupport::runPortal(QStringList { QStringLiteral("--verify-catalog") } + args);
        // These are EXPECT checks because the ASSERT macros return without a value and so cannot
        // be used in a function that returns one.
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        EXPECT_EQ(result.out.count('\n'), 1) << result.out.toStdString();
        return result;
    }

    TestServer server { TestServer::Tls::localhost };
};

// Compared as a whole line, so a changed field order or an added field fails the tests.
const QString kVerified
    = QStringLiteral("CATALOG_VERIFIED_OK apps=1 teamID=ZQDEVTEAM1 generatedAt=2026-12-20T10:00Z");

} // namespace

TEST_F(VerifyCatalogAddress, verifiesACatalogServedOverHttps)
{
    auto result = verify({ server.url(QStringLiteral("/catalog.json")) });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.outLine(), kVerified);
    // Without --sig the signature address is derived by adding ".sig". The catalog is asked for
    // first and nothing else is fetched. The check stands before the second run and so covers the
    // first alone.
    EXPECT_EQ(server.requestedPaths(), QStringList({ "/catalog.json", "/catalog.json.sig" }));

    // An explicit signature address on the same host.
    server.setFile(QStringLiteral("/elsewhere/sig"), signatureOf(kCatalog));
    result = verify({ server.url(QStringLiteral("/catalog.json")), QStringLiteral("--sig"),
                      server.url(QStringLiteral("/elsewhere/sig")) });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.outLine(), kVerified);
}

TEST_F(VerifyCatalogAddress, followsRedirectsOnlyOnTheCatalogHostOverHttps)
{
    // Both other servers offer a real catalog, so a redirect that was wrongly followed would find
    // something to read instead of ending in a plain miss.
    TestServer otherHost(TestServer::Tls::localhost);
    TestServer plain;
    otherHost.setFile(QStringLiteral("/catalog.json"), kCatalog);
    plain.setFile(QStringLiteral("/catalog.json"), kCatalog);
    server.setFile(QStringLiteral("/v2/catalog.json"), kCatalog);

    // A relative target stays on the same host and scheme and is followed. The signature address
    // is passed because the derived one would be /moved.json.sig, which is not served.
    server.setRedirect(QStringLiteral("/moved.json"), QStringLiteral("/v2/catalog.json"));
    auto result = verify({ server.url(QStringLiteral("/moved.json")), QStringLiteral("--sig"),
                           server.url(QStringLiteral("/catalog.json.sig")) });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.outLine(), kVerified);

    const QString toOtherHost = QStringLiteral("https://127.0.0.1:%1/catalog.json").arg(otherHost.port());
    const QString toPlain = QStringLiteral("http://localhost:%1/catalog.json").arg(plain.port());
    const struct
    {
        QString location;
        QString line;
    } rows[] = {
        { toOtherHost,
          QStringLiteral("VERIFY_ERROR: Blocked untrusted URL (only https://localhost is allowed): ")
              + toOtherHost },
        { toPlain,
          QStringLiteral("VERIFY_ERROR: Refused to follow a redirect from ")
              + server.url(QStringLiteral("/catalog.json")) + QStringLiteral(" to ") + toPlain },
    };
    for (const auto& row : rows) {
        // Takes the place of the catalog that SetUp put at this path, and in the second round of
        // the first redirect.
        server.setRedirect(QStringLiteral("/catalog.json"), row.location);
        result = verify({ server.url(QStringLiteral("/catalog.json")) });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.outLine(), row.line);
    }
    // An error line alone could also come after contact; the empty request lists show that both
    // targets were refused before any request reached them.
    EXPECT_TRUE(otherHost.requests().isEmpty());
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST_F(VerifyCatalogAddress, readsTheBodyWhateverTheStatus)
{
    // The command has no status test of its own: a 404 page read as the
    // signature fails the signature check.
    server.setStatus(QStringLiteral("/catalog.json.sig"), 404, "Not Found");
    const auto result = verify({ server.url(QStringLiteral("/catalog.json")) });
    // Exit code 3 stands for a failed signature check, while the read errors in the other tests
    // end with 1.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.outLine(), QStringLiteral("VERIFY_FAILED: invalid Ed25519 signature"));
}

TEST(VerifyCatalogAddressTls, wrongCertificateIsAReadFailure)
{
    TestServer untrusted(TestServer::Tls::untrusted);
    untrusted.setFile(QStringLiteral("/catalog.json"), kCatalog);
    const auto result = testsupport::runPortal(
        { QStringLiteral("--verify-catalog"), untrusted.url(QStringLiteral("/catalog.json")) });
    EXPECT_EQ(result.exitCode, 1);
    // Only the start is compared, since the port changes from run to run and the reason follows
    // it.
    EXPECT_TRUE(
        result.outLine().startsWith(QStringLiteral("VERIFY_ERROR: Could not load https://localhost:")))
        << result.outLine().toStdString();
    // The certificate is turned down during the TLS handshake, before an HTTP request is sent, so
    // the server has none to record.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

// The command reads through the client's default idle time-outs; a stalled
// server ends the read instead of holding it for ever. A product binary has no
// seam to shorten its 20 s, so the same read (same client, same rule) is made
// here with a short idle time-out.
TEST_F(VerifyCatalogAddress, idleTimeOutIsFinite)
{
    const platform::http::Policy defaults;
    EXPECT_GT(defaults.connectTimeoutSeconds, 0);
    EXPECT_GT(defaults.idleTimeoutSeconds, 0);
    EXPECT_EQ(defaults.idleTimeoutSeconds, platform::http::kDefaultIdleTimeoutSeconds);

    testsupport::Route stalled;
    stalled.body = kCatalog;
    // The stall lasts 4 s against an idle limit of 1 s, so the limit is reached first. A stall
    // shorter than the limit would let the read complete and hit ADD_FAILURE.
    stalled.stallMilliseconds = 4000;
    server.setRoute(QStringLiteral("/slow/catalog.json"), stalled);
    platform::http::Policy policy;
    policy.addressRule = [](const QUrl& hop) { CatalogSecurity::validateAllowedURL(hop); };
    policy.idleTimeoutSeconds = 1;
    try {
        platform::http::get(QUrl(server.url(QStringLiteral("/slow/catalog.json"))), policy);
        ADD_FAILURE() << "a stalled read completed";
    } catch (const platform::PlatformError& error) {
        // The wording ties the error to the idle time-out; a PlatformError with another cause
        // fails here.
        EXPECT_TRUE(error.message().contains(QStringLiteral("Operation too slow"))) << error.what();
    }
}
