/*
 * Exercises the chain that decides whether a catalog is accepted, and the rules for which
 * addresses may be contacted. Base64 decoding and Ed25519 come first, then signManifest, which
 * writes a signature file, and verifyCatalog, which checks the signature, decodes the bytes and
 * compares the team, answering with one of several result types. Development keys from the
 * fixtures sign the sample catalog, so they have to match the public key and team in the build
 * configuration. The address tests compare exact messages and audit entries; the audit log and the
 * interface language are shared state, so several checks depend on what was recorded or set before
 * them.
 */
#include "core/CatalogSecurity.h"

#include "config/QuorBuildConfig.h"
#include "core/Localization.h"
#include "platform/PlatformError.h"
#include "support/LanguageGuard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace CatalogSecurity;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The trim matters because strict Base64 decoding refuses a trailing line end, which a key file
// usually has.
QByteArray devKey(const char* name)
{
    return testsupport::fixtureBytes(QStringLiteral("dev-keys/") + QLatin1String(name)).trimmed();
}

// The signature covers these exact bytes, so any change in spacing or key order would need a new
// signature. The teamID has to equal the configured team, or verification would end in
// TeamMismatch.
const QByteArray kCatalog
    = R"({"schemaVersion":1,"generatedAt":"2026-12-20","teamID":"ZQDEVTEAM1","channel":"public","apps":[]})";

// Produces the same layout that signManifest writes, Base64 text and one line feed, but in memory
// and for whatever bytes a test needs.
QByteArray signWithDevKey(const QByteArray& bytes)
{
    const QByteArray signature = ed25519Sign(*Base64::decodeStrict(devKey("catalog.key")), bytes);
    return Base64::encode(signature) + '\n';
}

using testsupport::LanguageGuard;

} // namespace

// Each byte sequence has exactly one accepted spelling, so two different texts can never decode to
// the same bytes.
TEST(Base64, strictDecodingAcceptsOnlyCanonicalText)
{
    struct Row
    {
        const char* text;
        // No value means the text was refused. This differs from an empty array, which is the
        // valid result for empty text.
        std::optional<QByteArray> expected;
    };
    // For the unused bits, take "f", which is 01100110. Z carries the first six bits, 011001, and
    // g carries 100000, the last two bits followed by four zeros. An h would carry 100001, which a
    // lenient decoder also reads as "f", so it has to be refused here. In "Zm9=" the same happens
    // with two spare bits.
    const Row rows[] = {
        { "", QByteArray() },
        { "Zg==", QByteArray("f") },
        { "Zm8=", QByteArray("fo") },
        { "Zm9v", QByteArray("foo") },
        { "+/+/", QByteArray::fromHex("fbffbf") },
        { "Zg", std::nullopt }, // missing padding
        { "Zg=", std::nullopt }, // short
        { "Zm9v\n", std::nullopt }, // line end
        { " Zm9v", std::nullopt }, // white space
        { "Zm 9v", std::nullopt }, // inner space
        { "Z===", std::nullopt }, // too much padding
        { "Zg=a", std::nullopt }, // data after padding
        { "Zh==", std::nullopt }, // unused bits set
        { "Zm9=", std::nullopt }, // unused bits set
        { "Zm9v-_==", std::nullopt }, // URL alphabet
        { "Zg==Zg==", std::nullopt }, // padding in the middle
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Base64::decodeStrict(QByteArray(row.text)), row.expected) << row.text;
    }
    // Lengths 0 to 4 cover every remainder of a division by three, and so each amount of padding:
    // none, two signs and one sign.
    for (const QByteArray& sample : { QByteArray(), QByteArray("a"), QByteArray("ab"), QByteArray("abc"),
                                      QByteArray::fromHex("00ff10fe") }) {
        EXPECT_EQ(Base64::decodeStrict(Base64::encode(sample)), sample);
        // Qt's own encoder serves as an independent reference for the encoder under test.
        EXPECT_EQ(Base64::encode(sample), sample.toBase64());
    }
}

// Ed25519 signatures are deterministic, so the result can be compared byte for byte with the
// published vector. Its message is empty, which also checks that no data is a valid input.
TEST(Ed25519, rfc8032TestVectorOne)
{
    const QByteArray secret
        = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const QByteArray publicKey
        = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray expected = QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
                                                    "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
                                                    "655141438e7a100b");
    EXPECT_EQ(ed25519Sign(secret, QByteArray()), expected);
    EXPECT_TRUE(ed25519Verify(publicKey, QByteArray(), expected));
    // The same key and signature with a different message must fail, otherwise the positive check
    // above would prove little.
    EXPECT_FALSE(ed25519Verify(publicKey, QByteArray("x"), expected));
    // A secret key is 32 bytes. One byte less must throw instead of being padded or read past its
    // end.
    EXPECT_THROW(ed25519Sign(secret.left(31), QByteArray()), platform::PlatformError);
}

TEST(SignManifest, writesBase64SignatureAndLineFeedAtomically)
{
    const QString dir = testsupport::testRoot() + QStringLiteral("/sign");
    writeFile(dir + QStringLiteral("/catalog.json"), kCatalog);
    // Spaces and mixed line ends surround the key on purpose: signManifest has to strip them
    // before strict decoding, as people often edit or paste key files.
    writeFile(dir + QStringLiteral("/key"), "  " + devKey("catalog.key") + "\r\n\n");
    signManifest(dir + QStringLiteral("/catalog.json"), dir + QStringLiteral("/key"),
                 dir + QStringLiteral("/catalog.json.sig"));
    const QByteArray sig = readFile(dir + QStringLiteral("/catalog.json.sig"));
    // A signature is 64 bytes. Base64 turns that into 22 groups of four characters, 88 in all, and
    // the line feed makes 89.
    EXPECT_EQ(sig.size(), 89);
    EXPECT_TRUE(sig.endsWith('\n'));
    // Closes the circle: the file that was written is accepted with the default pinned key and
    // team.
    EXPECT_TRUE(std::holds_alternative<CatalogManifest>(verifyCatalog(kCatalog, sig)));

    // Failures leave the earlier signature file exactly as it was.
    writeFile(dir + QStringLiteral("/bad.key"), "not base64!");
    // The message is part of the check, so the exception is caught by hand. FAIL covers the case
    // where nothing is thrown.
    try {
        signManifest(dir + QStringLiteral("/catalog.json"), dir + QStringLiteral("/bad.key"),
                     dir + QStringLiteral("/catalog.json.sig"));
        FAIL() << "expected a failure";
    } catch (const QuorError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Failed to decode Ed25519 private key base64"));
    }
    // This key is valid Base64 but only 16 bytes long, so it passes decoding and fails one step
    // later, with a different error type.
    writeFile(dir + QStringLiteral("/short.key"), Base64::encode(QByteArray(16, 'k')));
    EXPECT_THROW(signManifest(dir + QStringLiteral("/catalog.json"), dir + QStringLiteral("/short.key"),
                              dir + QStringLiteral("/catalog.json.sig")),
                 platform::PlatformError);
    // Here the key is good and the catalog to be signed does not exist, so reading the input is
    // what fails.
    EXPECT_THROW(signManifest(dir + QStringLiteral("/missing.json"), dir + QStringLiteral("/key"),
                              dir + QStringLiteral("/catalog.json.sig")),
                 platform::PlatformError);
    EXPECT_EQ(readFile(dir + QStringLiteral("/catalog.json.sig")), sig);
    // The five files are the catalog, its signature and the three key files. Hidden files are
    // listed too, because a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 5) << "no temporary file left behind";
}

// Walks through each result of verifyCatalog, and through the order of its checks: the signature
// first, then decoding, then the team.
TEST(CatalogVerification, outcomes)
{
    const QByteArray good = signWithDevKey(kCatalog);
    const QByteArray pinned(quor::build::kPinnedEd25519PublicKey);
    const QString team = QString::fromUtf8(quor::build::kTeamID);

    // White space and line ends around the signature are accepted.
    for (const QByteArray& sig :
         { good, good.trimmed(), good.trimmed() + "\r\n", "  " + good.trimmed() + "  \n" }) {
        EXPECT_TRUE(std::holds_alternative<CatalogManifest>(verifyCatalog(kCatalog, sig)))
            << sig.toStdString();
    }
    // Inside it nothing is: a signature split over two lines, an empty file, garbage.
    const QByteArray trimmed = good.trimmed();
    // The last sample is well-formed Base64 of the right length, 64 bytes, but no signature of
    // this catalog. It gets as far as the Ed25519 check, while the others are already malformed as
    // text.
    for (const QByteArray& sig : { trimmed.left(40) + "\n" + trimmed.mid(40), QByteArray(),
                                   QByteArray("\xff\xfe"), Base64::encode(QByteArray(64, 'x')) }) {
        EXPECT_TRUE(std::holds_alternative<SignatureInvalid>(verifyCatalog(kCatalog, sig)));
    }
    // One changed byte, even trailing white space, fails before any decoding.
    EXPECT_TRUE(std::holds_alternative<SignatureInvalid>(verifyCatalog(kCatalog + " ", good)));
    // The outcome must be an invalid signature and not a decoding error, which proves that
    // unsigned bytes never reach the JSON parser.
    EXPECT_TRUE(std::holds_alternative<SignatureInvalid>(verifyCatalog("not json", good)));

    // A correctly signed file that is not a catalog fails with the decoding error.
    EXPECT_THROW(verifyCatalog("not json", signWithDevKey("not json")), CatalogDecodingError);

    // Team identifiers compare exactly.
    const QByteArray otherCase = QByteArray(kCatalog).replace("ZQDEVTEAM1", "zqdevteam1");
    // The altered catalog is signed again, so its signature holds and only the comparison of the
    // team can refuse it.
    const auto mismatch = verifyCatalog(otherCase, signWithDevKey(otherCase));
    // An ASSERT, because std::get on the next line throws if the result holds another type.
    ASSERT_TRUE(std::holds_alternative<TeamMismatch>(mismatch));
    EXPECT_EQ(std::get<TeamMismatch>(mismatch).teamID, QStringLiteral("zqdevteam1"));

    // A pinned key that does not decode, or is not 32 bytes, is unusable.
    for (const QByteArray& key : { QByteArray("not base64"), Base64::encode(QByteArray(31, 'a')) }) {
        // The first key fails to decode. The second decodes properly to 31 bytes and is refused
        // for its length. Both are reported apart from an invalid signature, since the catalog
        // itself is not at fault.
        EXPECT_TRUE(std::holds_alternative<PinnedKeyUnusable>(verifyCatalog(kCatalog, good, key, team)));
    }
    // The pinned key decides: the team key does not verify catalog signatures.
    EXPECT_TRUE(
        std::holds_alternative<SignatureInvalid>(verifyCatalog(kCatalog, good, devKey("team.pub"), team)));
    // The same call with the pinned key succeeds, so the refusal just above comes from the key
    // alone.
    EXPECT_TRUE(std::holds_alternative<CatalogManifest>(verifyCatalog(kCatalog, good, pinned, team)));
}

// Only the scheme and the host decide; port, path and query are free. Both overloads, the parsed
// address and the plain text, must reach the same verdict.
TEST(AddressRules, allowedURLAdmitsOnlyHttpsOnTheCatalogHost)
{
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    struct Row
    {
        QString url;
        bool allowed;
    };
    // Scheme and host ignore case. The host must match as a whole: a subdomain in front or a
    // further domain behind makes it a different host. A local path has no scheme, and an address
    // with three slashes has no host, so both are refused.
    const Row rows[] = {
        { QStringLiteral("https://") + host + QStringLiteral("/catalog.json"), true },
        { QStringLiteral("HTTPS://") + host.toUpper() + QStringLiteral(":8443/x?y=1"), true },
        { QStringLiteral("http://") + host + QStringLiteral("/catalog.json"), false },
        { QStringLiteral("https://cdn.") + host + QStringLiteral("/catalog.json"), false },
        { QStringLiteral("https://") + host + QStringLiteral(".evil.example/"), false },
        { QStringLiteral("/tmp/catalog.json"), false },
        { QStringLiteral("file:///tmp/catalog.json"), false },
        { QStringLiteral("https:///catalog.json"), false },
        { QStringLiteral("HTTP://Elsewhere.Example/a%20b.json"), false },
    };
    // Builds the full expected message, so the tests below pin its wording as well as the refusal.
    const auto refusal = [&](const QString& address) {
        return QStringLiteral("Blocked untrusted URL (only https://") + host
            + QStringLiteral(" is allowed): ") + address;
    };
    for (const Row& row : rows) {
        const QUrl url(row.url);
        if (row.allowed) {
            EXPECT_NO_THROW(validateAllowedURL(url)) << row.url.toStdString();
            EXPECT_NO_THROW(validateAllowedURL(row.url)) << row.url.toStdString();
            continue;
        }
        // A parsed address is named in its encoded form, a text as written.
        const std::pair<std::function<void()>, QString> forms[] = {
            { [&] { validateAllowedURL(url); }, url.toString(QUrl::FullyEncoded) },
            { [&] { validateAllowedURL(row.url); }, row.url },
        };
        // Runs the same expectations for both overloads; they differ only in how the refused
        // address is spelled in the message.
        for (const auto& [judge, named] : forms) {
            try {
                judge();
                ADD_FAILURE() << "admitted " << row.url.toStdString();
            } catch (const QuorError& error) {
                EXPECT_EQ(error.message(), refusal(named));
            }
        }
    }
    try {
        validateAllowedURL(QUrl(QStringLiteral("https://elsewhere.example/a%20b.json")));
        ADD_FAILURE();
    } catch (const QuorError& error) {
        // The %20 must stay encoded. Decoding it for display would put a space in the message and
        // show an address other than the one given.
        EXPECT_EQ(error.message(), refusal(QStringLiteral("https://elsewhere.example/a%20b.json")));
    }
    EXPECT_TRUE(testsupport::auditLines().isEmpty()) << "the URL policy writes no audit line";

    // The language lives in an object shared by the whole process, so the guard is set up before
    // the switch to Russian.
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    try {
        validateAllowedURL(QUrl(QStringLiteral("http://x.example/a")));
        FAIL();
    } catch (const QuorError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Заблокирован недоверенный URL (разрешён только https://") + host
                      + QStringLiteral("): http://x.example/a"));
    }
}

TEST(AddressRules, privateLANRule)
{
    struct Row
    {
        const char* url;
        const char* outcome; // "ok", "invalid" or the lower-cased refused host
    };
    const Row rows[] = {
        { "http://192.168.1.10:8088/share", "ok" },
        { "https://nas.local/", "ok" },
        { "http://NAS.Local/", "ok" },
        { "http://localhost:9000/", "ok" },
        { "http://127.0.0.1:8080/", "ok" },
        { "http://172.31.255.255/", "ok" },
        { "http://172.16.0.1/", "ok" },
        { "http://10.0.0.1./", "ok" },
        { "http://0.0.0.0/", "0.0.0.0" },
        { "http://172.32.0.1/", "172.32.0.1" },
        { "http://172.15.0.1/", "172.15.0.1" },
        { "http://127.0.0.2/", "127.0.0.2" },
        { "http://169.254.1.1/", "169.254.1.1" },
        { "http://[::1]/", "::1" },
        { "http://nas/", "nas" },
        { "http://8.8.8.8/", "8.8.8.8" },
        { "http://10.0.1/", "10.0.1" },
        { "http://10.0.0.0.1/", "10.0.0.0.1" },
        // Not canonical dotted decimal: resolvers read a leading zero as octal.
        { "http://010.8.8.8/", "010.8.8.8" },
        { "http://0172.16.0.1/", "0172.16.0.1" },
        { "http://10.08.0.1/", "10.08.0.1" },
        { "http://192.168.001.1/", "192.168.001.1" },
        { "http://+10.0.0.1/", "+10.0.0.1" },
        { "http://10.0.0.256/", "10.0.0.256" },
        { "ftp://192.168.1.10/", "invalid" },
        { "FTP://NAS.local/a%20b", "invalid" },
        { "http:///share", "invalid" },
        { "http://[bad", "invalid" },
        { "192.168.1.10", "invalid" },
    };
    // The parsed form of a non-canonical numeric host is the address a request
    // would contact; it is judged too.
    EXPECT_THROW(validatePrivateLANURL(QUrl(QStringLiteral("http://010.8.8.8/"))), QuorError);
    EXPECT_EQ(testsupport::auditEntries().last(),
              QStringLiteral("[SECURITY_REJECT] Blocked non-private LAN host: 8.8.8.8"));
    for (const Row& row : rows) {
        const QString text = QString::fromLatin1(row.url);
        const QUrl url(text);
        // The log keeps growing across rows, so each row compares against the count taken just
        // before its call.
        const int before = int(testsupport::auditEntries().size());
        if (QLatin1String(row.outcome) == QLatin1String("ok")) {
            EXPECT_NO_THROW(validatePrivateLANURL(text)) << row.url;
            // Only accepted rows go through the parsed overload as well. For refused ones QUrl may
            // rewrite the host, as with the octal case above, and the expected name would no
            // longer match.
            EXPECT_NO_THROW(validatePrivateLANURL(url)) << row.url;
            EXPECT_EQ(testsupport::auditEntries().size(), before) << row.url;
            continue;
        }
        QString message;
        try {
            validatePrivateLANURL(text);
            ADD_FAILURE() << "admitted " << row.url;
            continue;
        } catch (const QuorError& error) {
            message = error.message();
        }
        const QStringList entries = testsupport::auditEntries();
        // Exactly one new entry is required. It stops the test on a mismatch, because last() would
        // then belong to an earlier row.
        ASSERT_EQ(entries.size(), before + 1) << row.url;
        // An unusable address is reported in full, since there may be no host to name. A
        // well-formed address with a refused host is reported by that host alone, in lower case.
        if (QLatin1String(row.outcome) == QLatin1String("invalid")) {
            // Named exactly as written.
            EXPECT_EQ(entries.last(), QStringLiteral("[SECURITY_REJECT] Blocked invalid LAN URL: ") + text);
            EXPECT_EQ(message, QStringLiteral("Invalid Studio LAN Server URL: ") + text);
        } else {
            const QString host = QString::fromLatin1(row.outcome);
            EXPECT_EQ(entries.last(),
                      QStringLiteral("[SECURITY_REJECT] Blocked non-private LAN host: ") + host)
                << row.url;
            EXPECT_EQ(message,
                      QStringLiteral("Blocked non-private host (") + host
                          + QStringLiteral("). Studio LAN Server mode only allows private LAN IPv4 (10.x, "
                                           "172.16-31.x, 192.168.x) or .local hosts."));
        }
    }
}

// Repeats one refusal of each kind in Russian, one through the text overload and one through the
// parsed one, to show that the user's message follows the language.
TEST(AddressRules, russianLANMessages)
{
    LanguageGuard guard;
    L10n::shared().setLanguage(AppLanguage::ru);
    try {
        validatePrivateLANURL(QStringLiteral("http://8.8.8.8/"));
        FAIL();
    } catch (const QuorError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Заблокирован внешний адрес (8.8.8.8). В режиме локального сервера "
                                 "разрешены только частные адреса сети студии (10.x, 172.16-31.x, "
                                 "192.168.x или .local)."));
    }
    try {
        validatePrivateLANURL(QUrl(QStringLiteral("ftp://nas.local/a%20b")));
        FAIL();
    } catch (const QuorError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Некорректный адрес локального сервера студии: ftp://nas.local/a%20b"));
    }
    // Audit details stay English whatever the interface language.
    EXPECT_EQ(testsupport::auditEntries().first(),
              QStringLiteral("[SECURITY_REJECT] Blocked non-private LAN host: 8.8.8.8"));
}
