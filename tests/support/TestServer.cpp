#include "support/TestServer.h"

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

// HTTP header names ignore case; with repeated headers the first one wins.
std::optional<QByteArray> LoggedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

struct TestServer::Impl
{
    Tls tls = Tls::none;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false; // guarded by lock
    QMap<QString, Route> routes; // guarded by lock
    QString folder; // guarded by lock
    QList<LoggedRequest> log; // guarded by lock

    // The route for a path, else the served folder's file, else 404.
    Route routeFor(const QString& path)
    {
        // The route is returned by value, so the lock is free again before any delay, and a test
        // may replace a route while the old one is still being sent.
        std::unique_lock guard(lock);
        if (const auto found = routes.constFind(path); found != routes.constEnd()) {
            return *found;
        }
        // Only a whole ".." segment is refused: "/a/../b" gets 404, while "/a..b" is looked up as
        // a file.
        if (!folder.isEmpty() && !path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            const QFileInfo file(folder + path);
            if (file.isFile()) {
                return Route { 200, readFile(file.filePath()) };
            }
        }
        return Route { 404, "Not Found" };
    }

    void record(const httplib::Request& request)
    {
        LoggedRequest entry;
        entry.method = QString::fromStdString(request.method);
        entry.path = QString::fromStdString(request.path);
        for (const auto& [name, value] : request.headers) {
            entry.headers.append({ QByteArray::fromStdString(name), QByteArray::fromStdString(value) });
        }
        // The entry is filled before the lock is taken, so the lock covers just the append.
        std::unique_lock guard(lock);
        log.append(entry);
    }

    // Waits, cut short when the server stops; false when it is stopping.
    bool stall(int milliseconds)
    {
        std::unique_lock guard(lock);
        // The predicate ignores spurious wakeups and returns at once when stopping was set before
        // the wait began.
        wake.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
        return !stopping;
    }

    // The one place that writes answers: new answer modes are applied here.
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        // Byte ranges are answered by Route::ranges alone: cpp-httplib would
        // otherwise cut any body to a requested range while keeping its
        // status. The request is a mutable object of the server's; only the
        // handler's signature makes it const.
        const_cast<httplib::Request&>(request).ranges.clear();
        // Logged before the route's delay, so a test can see a request whose answer is still held
        // back.
        record(request);
        const Route route = routeFor(QString::fromStdString(request.path));
        if (route.stallMilliseconds > 0 && !stall(route.stallMilliseconds)) {
            response.status = 503;
            return;
        }
        response.status = route.status;
        for (const auto& [name, value] : route.headers) {
            response.set_header(name.toStdString(), value.toStdString());
        }
        // These statuses carry no body, but the route's headers, such as an ETag, are already set.
        if (route.status == 204 || route.status == 304) {
            return;
        }
        QByteArray body = route.body;
        if (route.ranges) {
            response.set_header("Accept-Ranges", "bytes");
            const std::optional<qsizetype> start
                = route.ignoreRange ? std::nullopt : rangeStart(request, route);
            if (start && route.status == 200) {
                const QByteArray size = QByteArray::number(body.size());
                if (*start >= body.size()) {
                    response.status = 416;
                    response.set_header("Content-Range", ("bytes */" + size).toStdString());
                    return;
                }
                response.status = 206;
                response.set_header("Content-Range",
                                    ("bytes " + QByteArray::number(*start) + '-'
                                     + QByteArray::number(body.size() - 1) + '/' + size)
                                        .toStdString());
                body = body.mid(*start);
            }
        }
        const std::string type = route.contentType.toStdString();
        // An empty body takes this path even when the route asks for chunks or no length.
        if (body.isEmpty() || (route.chunkBytes <= 0 && route.contentLength)) {
            response.set_content(body.toStdString(), type);
            return;
        }
        // The providers below run after this function has returned, so they share ownership of the
        // bytes instead of pointing into a local.
        auto data = std::make_shared<const std::string>(body.toStdString());
        const std::size_t chunk = route.chunkBytes > 0 ? std::size_t(route.chunkBytes) : data->size();
        const int delay = route.chunkDelayMilliseconds;
        if (route.contentLength) {
            response.set_content_provider(
                data->size(), type,
                [this, data, chunk, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The first piece goes out without a pause: 10 bytes in chunks of 4 are sent
                    // as 4, 4 and 2 with two pauses. Returning false breaks off the transfer, so a
                    // stopping server leaves the client with a short body.
                    if (offset > 0 && delay > 0 && !stall(delay)) {
                        return false;
                    }
                    return sink.write(data->data() + offset, std::min(chunk, length));
                });
        } else {
            response.set_chunked_content_provider(
                type, [this, data, chunk, delay](std::size_t offset, httplib::DataSink& sink) {
                    // Without a stated length the server keeps asking for more, so the end must be
                    // signalled by done() once the offset reaches the size.
                    if (offset >= data->size()) {
                        sink.done();
                        return true;
                    }
                    if (offset > 0 && delay > 0 && !stall(delay)) {
                        return false;
                    }
                    return sink.write(data->data() + offset, std::min(chunk, data->size() - offset));
                });
        }
    }

    // The N of "Range: bytes=N-" when the route's validator still matches
    // any If-Range; other range forms are answered with the whole body.
    static std::optional<qsizetype> rangeStart(const httplib::Request& request, const Route& route)
    {
        const QByteArray range = QByteArray::fromStdString(request.get_header_value("Range")).trimmed();
        if (!range.startsWith("bytes=") || !range.endsWith('-')) {
            return std::nullopt;
        }
        bool ok = false;
        // "bytes=100-" has 10 characters, so 3 are taken from position 6: "100". For "bytes=-"
        // nothing is left and for "bytes=0-4,6-" the rest is no number, so both fail the
        // conversion.
        const qsizetype start = range.mid(6, range.size() - 7).toLongLong(&ok);
        if (!ok || start < 0) {
            return std::nullopt;
        }
        if (request.has_header("If-Range")) {
            const QByteArray ifRange = QByteArray::fromStdString(request.get_header_value("If-Range"));
            bool matches = false;
            for (const auto& [name, value] : route.headers) {
                const QByteArray lower = name.toLower();
                // The validator is compared byte for byte, quotes of an ETag included. Without a
                // match the caller sends the full body with status 200, as the client's partial
                // copy may belong to older content.
                if ((lower == "etag" || lower == "last-modified") && value == ifRange) {
                    matches = true;
                }
            }
            if (!matches) {
                return std::nullopt;
            }
        }
        return start;
    }
};

// Sets up the server, registers the handler and binds the port before the thread starts, so a
// failure throws with no thread to join. The lambdas hold a reference to the heap-allocated Impl,
// which must outlive the thread.
TestServer::TestServer(Tls tls)
    : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.tls = tls;
    if (tls == Tls::none) {
        d.server = std::make_unique<httplib::Server>();
    } else {
        const QString name
            = tls == Tls::localhost ? QStringLiteral("tls-localhost") : QStringLiteral("tls-untrusted");
        const QByteArray cert
            = fixturePath(QStringLiteral("dev-keys/") + name + QStringLiteral(".pem")).toUtf8();
        const QByteArray key
            = fixturePath(QStringLiteral("dev-keys/") + name + QStringLiteral(".key")).toUtf8();
        d.server = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
    }
    if (!d.server->is_valid()) {
        throw std::runtime_error("test server: cannot set up TLS");
    }
    // A short keep-alive keeps idle client connections from holding up the shutdown for long.
    d.server->set_keep_alive_timeout(1);
    d.server->Get(".*", [&d](const httplib::Request& request, httplib::Response& response) {
        d.answer(request, response);
    });
    d.port = d.server->bind_to_any_port("127.0.0.1");
    if (d.port <= 0) {
        throw std::runtime_error("test server: cannot bind 127.0.0.1");
    }
    d.thread = std::thread([&d] { d.server->listen_after_bind(); });
    // Returning only once the server runs lets a test send requests straight away.
    while (!d.server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The flag is set under the lock, so a handler about to wait cannot miss the wakeup. Delays end
// first, then the server stops, and the join comes before Impl is freed because handlers still use
// it.
TestServer::~TestServer()
{
    {
        std::unique_lock guard(m_impl->lock);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->server->stop();
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
}

int TestServer::port() const
{
    return m_impl->port;
}

QString TestServer::origin() const
{
    const QString base = m_impl->tls == Tls::none ? QStringLiteral("http://127.0.0.1:")
                                                  : QStringLiteral("https://localhost:");
    return base + QString::number(m_impl->port);
}

QString TestServer::url(const QString& path) const
{
    return origin() + path;
}

// Replaces an earlier route for the same path. Answers already under way keep their own copy.
void TestServer::setRoute(const QString& path, Route route)
{
    std::unique_lock guard(m_impl->lock);
    m_impl->routes.insert(path, std::move(route));
}

void TestServer::setFile(const QString& path, const QByteArray& body)
{
    setRoute(path, Route { 200, body });
}

void TestServer::setStatus(const QString& path, int status, const QByteArray& body)
{
    setRoute(path, Route { status, body });
}

// The location is sent as given, so it may be a full URL or just a path.
void TestServer::setRedirect(const QString& path, const QString& location, int status)
{
    setRoute(path, Route { status, "moved", { { "Location", location.toUtf8() } } });
}

// Routes take precedence over files in this folder; an empty string turns file serving off.
void TestServer::serveFolder(const QString& folder)
{
    std::unique_lock guard(m_impl->lock);
    m_impl->folder = folder;
}

// The result is a snapshot; requests that arrive later do not show up in it.
QList<LoggedRequest> TestServer::requests() const
{
    std::unique_lock guard(m_impl->lock);
    return m_impl->log;
}

// Works on the snapshot from requests(), in the order of arrival and with repeated paths kept.
QStringList TestServer::requestedPaths() const
{
    QStringList paths;
    for (const LoggedRequest& entry : requests()) {
        paths.append(entry.path);
    }
    return paths;
}

// Routes and folder stay, so a test can count the requests of its next step alone.
void TestServer::clearLog()
{
    std::unique_lock guard(m_impl->lock);
    m_impl->log.clear();
}

} // namespace testsupport
