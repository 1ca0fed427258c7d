// The demo studio's LAN server: serves one folder over plain HTTP on
// 127.0.0.1, the way a studio's file server does. It answers byte ranges with
// a strong validator, so a paused download really resumes where it stopped,
// and it can be slowed down so that a download runs long enough to be paused.
//
//   quor-demo-server --root DIR [--port N] [--port-file FILE] [--rate BYTES_PER_SECOND] [--log FILE]

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

struct Options
{
    std::string root;
    int port = 0;
    std::string portFile;
    long long rate = 0; // bytes per second; 0 is unthrottled
    std::string log; // one line per request: method, path, Range header
};

httplib::Server* g_server = nullptr;

void stopOnSignal(int)
{
    if (g_server) {
        g_server->stop();
    }
}

// A request path names a file under the root only when every component is a
// plain name: no "..", no ".", no empty component, no backslash.
std::optional<std::string> fileFor(const Options& options, const std::string& path)
{
    if (path.empty() || path[0] != '/' || path.find('\\') != std::string::npos
        || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t next = path.find('/', at);
        const std::string part = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (part.empty() || part == "." || part == "..") {
            return std::nullopt;
        }
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return options.root + path;
}

// The N of "bytes=N-" (the only form the portal sends); nullopt otherwise.
std::optional<long long> rangeStart(const std::string& header)
{
    if (header.rfind("bytes=", 0) != 0 || header.size() < 8 || header.back() != '-') {
        return std::nullopt;
    }
    const std::string digits = header.substr(6, header.size() - 7);
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(digits);
}

void serve(const Options& options, const httplib::Request& request, httplib::Response& response)
{
    // The server answers ranges itself: cpp-httplib would otherwise cut a
    // body to the requested range while keeping the status 200.
    const_cast<httplib::Request&>(request).ranges.clear();
    if (!options.log.empty()) {
        std::ofstream(options.log, std::ios::app) << request.method << ' ' << request.path
                                                  << " range=" << request.get_header_value("Range") << '\n';
    }
    const std::optional<std::string> file = fileFor(options, request.path);
    struct stat info
    {
    };
    if (!file || ::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    const long long size = info.st_size;
    const std::string etag = "\"" + std::to_string(info.st_ino) + "-" + std::to_string(size) + "-"
        + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "\"";
    response.set_header("ETag", etag);
    response.set_header("Accept-Ranges", "bytes");

    long long start = 0;
    if (const auto asked = rangeStart(request.get_header_value("Range"))) {
        const bool validatorMatches
            = !request.has_header("If-Range") || request.get_header_value("If-Range") == etag;
        if (validatorMatches) {
            if (*asked >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            start = *asked;
            response.status = 206;
            response.set_header("Content-Range",
                                "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/"
                                    + std::to_string(size));
        }
    }
    if (start == 0) {
        response.status = 200;
    }
    auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
    const long long rate = options.rate;
    response.set_content_provider(
        std::size_t(size - start), "application/octet-stream",
        [stream, start, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Slices of a tenth of a second's worth when throttled.
            const std::size_t slice
                = rate > 0 ? std::size_t(std::max<long long>(rate / 10, 1)) : std::size_t(1) << 20;
            std::string buffer(std::min(slice, length), '\0');
            stream->seekg(std::streamoff(start + (long long)offset));
            stream->read(buffer.data(), std::streamsize(buffer.size()));
            const std::size_t got = std::size_t(stream->gcount());
            if (got == 0) {
                return false;
            }
            if (rate > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return sink.write(buffer.data(), got);
        });
}

int usage()
{
    std::fprintf(stderr,
                 "usage: quor-demo-server --root DIR [--port N] [--port-file FILE] [--rate BYTES_PER_SECOND] "
                 "[--log FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (arg == "--root") {
            options.root = value;
        } else if (arg == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (arg == "--port-file") {
            options.portFile = value;
        } else if (arg == "--log") {
            options.log = value;
        } else if (arg == "--rate") {
            options.rate = std::atoll(value.c_str());
        } else {
            return usage();
        }
    }
    while (options.root.size() > 1 && options.root.back() == '/') {
        options.root.pop_back();
    }
    if (options.root.empty()) {
        return usage();
    }

    httplib::Server server;
    g_server = &server;
    std::signal(SIGTERM, stopOnSignal);
    std::signal(SIGINT, stopOnSignal);
    server.Get(".*", [&options](const httplib::Request& request, httplib::Response& response) {
        serve(options, request, response);
    });
    int port = options.port;
    if (port > 0) {
        if (!server.bind_to_port("127.0.0.1", port)) {
            std::fprintf(stderr, "quor-demo-server: port %d is not free\n", port);
            return 1;
        }
    } else {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::fprintf(stderr, "quor-demo-server: no free port\n");
            return 1;
        }
    }
    if (!options.portFile.empty()) {
        // Written only once the socket listens, so a reader can connect at once.
        const std::string temporary = options.portFile + ".tmp";
        std::ofstream(temporary) << port << "\n";
        std::rename(temporary.c_str(), options.portFile.c_str());
    }
    std::fprintf(stderr, "quor-demo-server: serving %s on http://127.0.0.1:%d\n", options.root.c_str(), port);
    server.listen_after_bind();
    return 0;
}
