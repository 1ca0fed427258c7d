// Icon bytes from a studio LAN server on 127.0.0.1: what the fetcher brings,
// what it refuses before any request, and the bound on a hostile body.

#include "state/IconFetcher.h"

#include "support/QStringPrinter.h"
#include "support/TestServer.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using testsupport::Route;
using testsupport::TestServer;

namespace {

// Runs one fetch to its end on the main thread's loop.
std::optional<QByteArray> fetched(IconFetcher& fetcher, const QString& address, IconFetcher::Source source)
{
    // Optional, because an empty body is a real answer, the one given for a refusal or failure. No
    // value means that the callback has not run yet.
    std::optional<QByteArray> result;
    fetcher.fetch(address, source, [&result](QByteArray body) { result = std::move(body); });
    // Keeps the event loop turning so that the reply can arrive. After 20 seconds the result is
    // still without a value, which callers assert on before they look at the body.
    QTest::qWaitFor([&] { return result.has_value(); }, 20000);
    return result;
}

} // namespace

TEST(IconFetcher, bringsAnIconWithinTheBoundAndNothingElse)
{
    TestServer server;
    server.setFile(QStringLiteral("/icons/tool.png"), QByteArray(4096, 'p'));
    Route hostile;
    // Far beyond the bound and streamed without a length, as an endless
    // answer would be.
    hostile.body = QByteArray(48 * 1024 * 1024, 'x');
    // Without a length in the header the size cannot be known in advance, so the fetcher has to
    // count what arrives. The 48 MiB come in 192 chunks of 256 KiB, leaving it many chances to
    // stop early.
    hostile.contentLength = false;
    hostile.chunkBytes = 256 * 1024;
    server.setRoute(QStringLiteral("/icons/huge.png"), hostile);
    // The bound is inclusive: a body of exactly kMaxBytes is delivered whole.
    Route exact;
    exact.body = QByteArray(IconFetcher::kMaxBytes, 'e');
    server.setRoute(QStringLiteral("/icons/exact.png"), exact);

    IconFetcher fetcher;
    // A size of 0 stands for an empty answer, which is how both an oversized body and an absent
    // file reach the caller.
    const struct
    {
        const char* name;
        QString path;
        qsizetype size;
    } rows[] = {
        { "an icon", QStringLiteral("/icons/tool.png"), 4096 },
        { "exactly the bound", QStringLiteral("/icons/exact.png"), IconFetcher::kMaxBytes },
        { "beyond the bound", QStringLiteral("/icons/huge.png"), 0 },
        { "missing", QStringLiteral("/icons/missing.png"), 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto body = fetched(fetcher, server.url(row.path), IconFetcher::Source::privateLAN);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(body->size(), row.size);
    }
    // One fetcher serves all rows, so its counter adds up to one request per row. The oversized
    // and the absent icon count too, as they fail only after the request was made.
    EXPECT_EQ(fetcher.requestCount(), 4);
}

TEST(IconFetcher, refusedAddressesMakeNoRequest)
{
    TestServer server;
    server.setFile(QStringLiteral("/icons/tool.png"), QByteArray(16, 'p'));
    IconFetcher fetcher;
    // Each row pairs an address with a source that does not allow it. The first and third use the
    // address of an icon that the server really has, so only the source can be the reason for the
    // refusal.
    const struct
    {
        const char* name;
        QString address;
        IconFetcher::Source source;
    } rows[] = {
        { "local-folder mode", server.url(QStringLiteral("/icons/tool.png")), IconFetcher::Source::none },
        { "a public address for the LAN server", QStringLiteral("http://8.8.8.8/icons/tool.png"),
          IconFetcher::Source::privateLAN },
        { "plain http for the catalog host", server.url(QStringLiteral("/icons/tool.png")),
          IconFetcher::Source::catalogHost },
        { "a file address", QStringLiteral("file:///etc/passwd"), IconFetcher::Source::privateLAN },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto body = fetched(fetcher, row.address, row.source);
        ASSERT_TRUE(body.has_value());
        EXPECT_TRUE(body->isEmpty());
    }
    // The two checks complement each other: the fetcher's counter also covers addresses that lead
    // elsewhere, while the server's list shows that nothing reached it by another way.
    EXPECT_EQ(fetcher.requestCount(), 0);
    EXPECT_TRUE(server.requestedPaths().isEmpty());
}

TEST(IconFetcher, eachChannelHasItsRule)
{
    // Two channels share the catalog host rule, which refuses plain http; a local folder maps to
    // the source for which the test above expects no request at all.
    EXPECT_EQ(IconFetcher::sourceFor(QuorChannel::publicRelease), IconFetcher::Source::catalogHost);
    EXPECT_EQ(IconFetcher::sourceFor(QuorChannel::studioPrivate), IconFetcher::Source::catalogHost);
    EXPECT_EQ(IconFetcher::sourceFor(QuorChannel::studioLanServer), IconFetcher::Source::privateLAN);
    EXPECT_EQ(IconFetcher::sourceFor(QuorChannel::localFolder), IconFetcher::Source::none);
}
