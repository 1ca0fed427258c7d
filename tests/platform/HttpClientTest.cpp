/*
 * Exercises platform::http::get over real loopback sockets, judging both what the caller gets back
 * and what reached the server. A test sets up routes on a TestServer, builds a Policy with the
 * rules under test, calls get and then compares the response or the exception. Where a refusal
 * must come before any request is sent, the server's request log is checked to be empty as well,
 * since an exception alone would not show that. RawHeadListener stands in for TestServer where the
 * exact bytes of the request head matter. Some tests change state of the whole process, such as
 * hooks or proxy variables, and set it back at their end.
 */
#include "platform/HttpClient.h"

#include "platform/PlatformError.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using platform::PlatformError;
using platform::http::Policy;
using testsupport::Route;
using testsupport::TestServer;

namespace {

// A rule that admits one scheme://host:port and refuses everything else.
platform::http::AddressRule onlyOrigin(const QString& origin)
{
    return [origin](const QUrl& url) {
        const QString seen = url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':')
            + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
        if (seen != origin) {
            throw std::runtime_error("refused by the test rule: " + seen.toStdString());
        }
    };
}

Policy policyFor(const TestServer& server)
{
    Policy policy;
    policy.addressRule = onlyOrigin(server.origin());
    return policy;
}

QUrl at(const TestServer& server, const QString& path)
{
    // StrictMode makes a malformed address an invalid QUrl instead of letting Qt repair it, so a
    // test requests exactly the address the server gave.
    return QUrl(server.url(path), QUrl::StrictMode);
}

// A loopback listener that keeps the head of one request exactly as it came
// off the wire (the test server's parser drops a header with an empty value).
class RawHeadListener
{
public:
    RawHeadListener()
    {
        // The port in the zeroed address is 0, so the kernel picks a free one at bind and
        // getsockname reads it back for url(). Listening starts before the thread does, so a
        // client that connects before accept4 runs waits in the backlog and is not refused.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 1);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, once the socket is listening and the port is known. The thread serves one
        // connection and ends.
        m_thread = std::thread([this] {
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            char buffer[4096];
            // The head can arrive in several reads. The search covers everything gathered so far,
            // so a blank line split between two reads is still found. A closed connection or a
            // read error ends the loop with what has come.
            while (!m_head.contains("\r\n\r\n")) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                m_head.append(buffer, got);
            }
            // Content-Length matches the two bytes of "ok", and "Connection: close" tells the
            // client not to reuse a connection that is closed right after. The write leaves out
            // the array's terminating NUL.
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::write(connection, answer, sizeof answer - 1);
            ::close(connection);
        });
    }
    // The shutdown wakes a thread still blocked in accept4 when no request ever came; without it
    // the join would hang. The thread is no longer joinable if head() has joined it. The socket is
    // closed only after the join, so the thread never uses a closed descriptor.
    ~RawHeadListener()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_socket);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/raw").arg(m_port)); }
    // After the one request has been answered.
    QByteArray head()
    {
        // The join waits for the thread's last write to m_head, which needs no lock for that
        // reason. It blocks until a client has connected, so call this after the request, and only
        // once: a second join throws.
        m_thread.join();
        return m_head;
    }

private:
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    QByteArray m_head;
};

std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    // A marker that no expected message contains, so a call that wrongly succeeds shows up plainly
    // in the failed comparison.
    return "(no error)";
}

} // namespace

TEST(HttpClient, returnsStatusAndBodyOfEveryAnswer)
{
    TestServer server;
    server.setFile(QStringLiteral("/ok"), "hello");
    server.setStatus(QStringLiteral("/missing"), 404, "no such file");
    server.setStatus(QStringLiteral("/broken"), 500, "oops");
    server.setStatus(QStringLiteral("/empty"), 204);
    // Error statuses are ordinary results here, not exceptions. "/unknown" has no route, so its
    // row expects the test server's own 404 answer.
    const struct
    {
        const char* path;
        long status;
        QByteArray body;
    } rows[] = {
        { "/ok", 200, "hello" }, { "/missing", 404, "no such file" }, { "/broken", 500, "oops" },
        { "/empty", 204, "" },   { "/unknown", 404, "Not Found" },
    };
    for (const auto& row : rows) {
        const auto response
            = platform::http::get(at(server, QString::fromLatin1(row.path)), policyFor(server));
        EXPECT_EQ(response.status, row.status) << row.path;
        EXPECT_EQ(response.body, row.body) << row.path;
    }
}

TEST(HttpClient, verifiesTlsAgainstTheTrustedCA)
{
    TestServer trusted(TestServer::Tls::localhost);
    trusted.setFile(QStringLiteral("/x"), "secure");
    EXPECT_EQ(platform::http::get(at(trusted, QStringLiteral("/x")), policyFor(trusted)).body, "secure");

    TestServer untrusted(TestServer::Tls::untrusted);
    untrusted.setFile(QStringLiteral("/x"), "secure");
    EXPECT_THROW(platform::http::get(at(untrusted, QStringLiteral("/x")), policyFor(untrusted)),
                 PlatformError);
    // The handshake fails before any HTTP is sent, so the server logs no request.
    EXPECT_TRUE(untrusted.requests().isEmpty());

    // The certificate names "localhost": the same server by its address fails
    // the host check.
    const QUrl byAddress(QStringLiteral("https://127.0.0.1:%1/x").arg(trusted.port()));
    // This rule admits every address, so the failure below can come only from the certificate
    // check.
    Policy any;
    any.addressRule = [](const QUrl&) {};
    EXPECT_THROW(platform::http::get(byAddress, any), PlatformError);
}

TEST(HttpClient, catalogHostIsRoutedToTheTestPortOnlyForHttps443)
{
    TestServer server(TestServer::Tls::localhost);
    server.setFile(QStringLiteral("/catalog.json"), "routed");
    testsupport::hooks().catalogHostPort = server.port();
    Policy any;
    any.addressRule = [](const QUrl&) {};
    // The address has no port and so means 443, where the test server does not listen; only the
    // hook makes this request arrive.
    EXPECT_EQ(platform::http::get(QUrl(QStringLiteral("https://localhost/catalog.json")), any).body,
              "routed");
    ASSERT_EQ(server.requests().size(), 1);
    // Routing changes where the connection goes, not the request: Host still carries the bare name
    // without the test port.
    EXPECT_EQ(server.requests().first().header("Host"), QByteArray("localhost"));

    // Another port of the same name is left alone.
    TestServer plain;
    plain.setFile(QStringLiteral("/p"), "plain");
    EXPECT_EQ(platform::http::get(QUrl(QStringLiteral("http://localhost:%1/p").arg(plain.port())), any).body,
              "plain");
    // The hook outlives this test, so it is cleared to keep later requests from being routed to a
    // server that is gone.
    testsupport::hooks().catalogHostPort = 0;
}

TEST(HttpClient, refusesAddressesThatCurlAndQUrlReadDifferently)
{
    Policy any;
    any.addressRule = [](const QUrl&) {};
    // QUrl sees no host in "http:/localhost/" while curl would contact
    // localhost; neither reading is used.
    for (const char* text :
         { "http:/localhost/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://[::1" }) {
        // The rule admits everything, so the PlatformError is the client's own refusal.
        EXPECT_THROW(platform::http::get(QUrl(QString::fromLatin1(text)), any), PlatformError) << text;
    }
}

TEST(HttpClient, appliesTheRuleToTheFirstAddress)
{
    TestServer server;
    server.setFile(QStringLiteral("/x"), "x");
    Policy policy;
    policy.addressRule = onlyOrigin(QStringLiteral("http://10.0.0.1:80"));
    EXPECT_THROW(platform::http::get(at(server, QStringLiteral("/x")), policy), std::runtime_error);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, refusesHeadersWithControlCharacters)
{
    TestServer server;
    server.setFile(QStringLiteral("/x"), "x");
    // The NUL row gives its length explicitly, because a plain literal would end at the NUL and
    // leave the harmless value "a". The last two rows put the fault in the name: a line break, and
    // no name at all.
    const QList<QPair<QByteArray, QByteArray>> bad[] = {
        { { "X-Key", "a\r\nX-Injected: 1" } },
        { { "X-Key", "a\nb" } },
        { { "X-Key", QByteArray("a\0b", 3) } },
        { { "X-Key", "a\tb" } },
        { { "X-Key", "a\x7f" } },
        { { "X-Bad\r\nName", "v" } },
        { { "", "v" } },
    };
    for (const auto& headers : bad) {
        Policy policy = policyFor(server);
        policy.headers = headers;
        EXPECT_THROW(platform::http::get(at(server, QStringLiteral("/x")), policy), PlatformError);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, sendsHeaderValuesAsTheyAre)
{
    RawHeadListener listener;
    Policy policy;
    policy.headers
        = { { "X-Key", "  spaced key " }, { "X-Blank", "   " }, { "X-Empty", "" }, { "X-Utf8", "\xce\xa9" } };
    EXPECT_EQ(platform::http::get(listener.url(), policy).body, "ok");
    // Taken after get has returned, since head() waits for a request to be served.
    const QByteArray head = listener.head();
    // Three blanks follow the colon: one separator and the two that begin the value. The trailing
    // blank is kept too.
    EXPECT_TRUE(head.contains("\r\nX-Key:   spaced key \r\n")) << head.toStdString();
    // A blank value goes out as the empty value: HTTP does not count the
    // blanks around a value as part of it.
    EXPECT_TRUE(head.contains("\r\nX-Blank:\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nX-Empty:\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("\r\nX-Utf8: \xce\xa9\r\n")) << head.toStdString();
}

TEST(HttpClient, followsRedirectsOnlyWhereTheRuleAdmits)
{
    TestServer server;
    TestServer other;
    other.setFile(QStringLiteral("/target"), "other host");
    server.setFile(QStringLiteral("/target"), "same host");
    server.setRedirect(QStringLiteral("/relative"), QStringLiteral("/target"));
    server.setRedirect(QStringLiteral("/absolute"), server.url(QStringLiteral("/target")), 301);
    server.setRedirect(QStringLiteral("/away"), other.url(QStringLiteral("/target")), 307);
    server.setRedirect(QStringLiteral("/loop"), QStringLiteral("/loop"));

    // Both servers are on loopback, so the port in the origin is what makes the rule refuse the
    // other one.
    Policy policy = policyFor(server);
    policy.headers = { { "X-Zarvelline-Studio-Key", "secret" } };
    for (const char* path : { "/relative", "/absolute" }) {
        const auto response = platform::http::get(at(server, QString::fromLatin1(path)), policy);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body, "same host") << path;
        EXPECT_EQ(response.finalUrl, at(server, QStringLiteral("/target"))) << path;
    }

    // The other host is never contacted: the key never reaches it.
    EXPECT_NE(messageOf([&] {
                  platform::http::get(at(server, QStringLiteral("/away")), policy);
              }).find("refused by the test rule"),
              std::string::npos);
    EXPECT_TRUE(other.requests().isEmpty());

    // The rule admits each hop of the loop, so the client itself has to give up.
    EXPECT_THROW(platform::http::get(at(server, QStringLiteral("/loop")), policy), PlatformError);

    // Without a rule no redirect is followed at all.
    Policy noRule;
    const auto unfollowed = platform::http::get(at(server, QStringLiteral("/away")), noRule);
    // The redirect answer itself is returned, with its own status.
    EXPECT_EQ(unfollowed.status, 307);
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST(HttpClient, neverFollowsHttpsDownToHttp)
{
    TestServer secure(TestServer::Tls::localhost);
    TestServer plain;
    plain.setFile(QStringLiteral("/target"), "plain");
    secure.setRedirect(QStringLiteral("/down"), plain.url(QStringLiteral("/target")));
    Policy policy;
    policy.addressRule = [](const QUrl&) {}; // the rule alone would admit it
    const std::string message
        = messageOf([&] { platform::http::get(at(secure, QStringLiteral("/down")), policy); });
    EXPECT_NE(message.find("Refused to follow a redirect from https://localhost:"), std::string::npos)
        << message;
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST(HttpClient, peerRuleJudgesTheConnectedAddress)
{
    TestServer server;
    server.setFile(QStringLiteral("/x"), "x");
    QStringList peers;
    Policy policy;
    policy.addressRule = [](const QUrl&) {};
    policy.peerRule = [&peers](const QString& peer, const QUrl&) { peers.append(peer); };
    EXPECT_EQ(
        platform::http::get(QUrl(QStringLiteral("http://localhost:%1/x").arg(server.port())), policy).body,
        "x");
    // "localhost" may resolve to more than one address, so the list is searched rather than
    // compared whole.
    EXPECT_TRUE(peers.contains(QStringLiteral("127.0.0.1"))) << peers.join(' ').toStdString();

    policy.peerRule = [](const QString& peer, const QUrl&) {
        throw std::runtime_error("peer refused: " + peer.toStdString());
    };
    // Drops the request logged by the first half, so the empty log below speaks for the refused
    // one alone.
    server.clearLog();
    const std::string message
        = messageOf([&] { platform::http::get(at(server, QStringLiteral("/x")), policy); });
    EXPECT_EQ(message, "peer refused: 127.0.0.1");
    // The peer is known only once connected, yet the refusal still comes before the request is
    // sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, idleTimeOutEndsAStalledAnswer)
{
    TestServer server;
    Route stalled;
    stalled.body = "late";
    stalled.stallMilliseconds = 4000;
    server.setRoute(QStringLiteral("/stall"), stalled);
    Policy policy = policyFor(server);
    // One second of silence against a stall of four: if the limit were ignored, "late" would
    // arrive and no exception would be thrown.
    policy.idleTimeoutSeconds = 1;
    EXPECT_THROW(platform::http::get(at(server, QStringLiteral("/stall")), policy), PlatformError);
}

TEST(HttpClient, noProxyKeepsLANRequestsOffTheProxy)
{
    TestServer server;
    server.setFile(QStringLiteral("/x"), "direct");
    // A proxy that refuses every connection.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    Policy viaProxy = policyFor(server);
    // Shows that the proxy setting takes effect, without which the direct request below would
    // prove nothing. The no_proxy variables are cleared first because they could exempt the
    // loopback address.
    EXPECT_THROW(platform::http::get(at(server, QStringLiteral("/x")), viaProxy), PlatformError);
    Policy direct = policyFor(server);
    direct.noProxy = true;
    EXPECT_EQ(platform::http::get(at(server, QStringLiteral("/x")), direct).body, "direct");
    ::unsetenv("http_proxy");
}

// A caller's own bound on the body: an answer past it, announced or streamed,
// ends the transfer and fails; one within it arrives whole.
TEST(HttpClient, aCallersBodyBoundEndsTheTransferPastIt)
{
    TestServer server;
    constexpr qsizetype bound = 64 * 1024;
    const struct
    {
        const char* name;
        qsizetype size;
        bool announced;
        bool fails;
    } rows[] = {
        { "announced, at the bound", bound, true, false },
        { "streamed, at the bound", bound, false, false },
        { "announced, one byte over", bound + 1, true, true },
        { "streamed, one byte over", bound + 1, false, true },
        { "streamed, far over", 8 * 1024 * 1024, false, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Route route;
        route.body = QByteArray(row.size, 'x');
        route.contentLength = row.announced;
        // In 16 KiB chunks the bound of 65536 bytes is exactly four, so the row one byte over
        // exceeds it only with a fifth chunk holding a single byte.
        route.chunkBytes = row.announced ? 0 : 16 * 1024;
        server.setRoute(QStringLiteral("/body"), route);
        if (row.fails) {
            // The whole message is compared, so a transfer that fails for another reason does not
            // pass as a size refusal.
            EXPECT_EQ(messageOf([&] {
                          platform::http::get(at(server, QStringLiteral("/body")), policyFor(server), bound);
                      }),
                      QStringLiteral("Could not load %1: the answer is larger than %2 bytes")
                          .arg(server.url(QStringLiteral("/body")), QString::number(bound))
                          .toStdString());
        } else {
            EXPECT_EQ(platform::http::get(at(server, QStringLiteral("/body")), policyFor(server), bound)
                          .body.size(),
                      row.size);
        }
    }
}
