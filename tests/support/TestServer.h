#pragma once

// A real HTTP or HTTPS file server on 127.0.0.1 with an ephemeral port, started
// by a test and stopped by its destructor (cpp-httplib underneath).
//
// What it answers: the routes set by path (status, body, extra headers, an
// optional stall before answering), else the files of a served folder, else
// 404. Every request is logged with its method, path and headers.
//
// Extension points: an answer mode that more tests need (throttled bodies,
// Content-Length on or off, Range and ETag handling on or off, a server that
// ignores Range) is one more field of `Route`, applied in the one place that
// writes answers, TestServer::Impl::answer() in TestServer.cpp. Routes that
// leave the new field at its default keep answering as they do now.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace testsupport {

struct Route
{
    int status = 200;
    QByteArray body;
    // Extra answer headers, for example "Location" or "ETag".
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray contentType = "application/octet-stream";
    // Wait this long before answering; a stopping server cuts the wait short.
    int stallMilliseconds = 0;

    // Download answers.
    // Throttling: the body goes out in pieces of chunkBytes with
    // chunkDelayMilliseconds between them (0 = all at once), so a client can
    // act mid-transfer.
    int chunkBytes = 0;
    int chunkDelayMilliseconds = 0;
    // Without a length the body goes out in the chunked transfer coding.
    bool contentLength = true;
    // Announce "Accept-Ranges: bytes" and answer "Range: bytes=N-" with 206
    // and Content-Range, unless an If-Range names a validator other than the
    // route's own ETag or Last-Modified header (then 200 and the whole body).
    bool ranges = false;
    // With `ranges`: still announce byte ranges but answer every request with
    // 200 and the whole body.
    bool ignoreRange = false;
};

struct LoggedRequest
{
    QString method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (name compared without regard to case); absent
    // when the request did not carry it.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

class TestServer
{
public:
    enum class Tls
    {
        none, // plain HTTP, origin http://127.0.0.1:<port>
        localhost, // HTTPS with tls-localhost.pem (signed by the test CA)
        untrusted, // HTTPS with the self-signed tls-untrusted.pem
    };

    explicit TestServer(Tls tls = Tls::none);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" or "https://localhost:<port>".
    QString origin() const;
    // origin() + path; `path` starts with "/".
    QString url(const QString& path) const;

    void setRoute(const QString& path, Route route);
    void setFile(const QString& path, const QByteArray& body);
    void setStatus(const QString& path, int status, const QByteArray& body = {});
    void setRedirect(const QString& path, const QString& location, int status = 302);
    // Answers paths that have no route from the files below `folder`.
    void serveFolder(const QString& folder);

    QList<LoggedRequest> requests() const;
    QStringList requestedPaths() const;
    void clearLog();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace testsupport
