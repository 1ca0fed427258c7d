#include "platform/HttpClient.h"

#include "core/QuorBuildConfig.h"
#include "platform/PlatformError.h"
#include "platform/TestSeam.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform::http {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}

void applyTrust(CURL* curl, std::unique_ptr<curl_slist, SlistDeleter>& connectTo)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    QByteArray extra = QByteArray(quor::build::kExtraCAFile);
    const seam::Hooks* hooks = seam::hooks();
    if (hooks != nullptr && !hooks->extraCAFile.isEmpty()) {
        extra = hooks->extraCAFile.toUtf8();
    }
    if (!extra.isEmpty()) {
        // With the OpenSSL backend the CA file and the CA folder are both used:
        // the extra bundle is trusted besides the system store.
        curl_easy_setopt(curl, CURLOPT_CAINFO, extra.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    if (hooks != nullptr && hooks->catalogHostPort > 0) {
        const QByteArray rule = QByteArray(quor::build::kCatalogHost) + "::127.0.0.1:"
            + QByteArray::number(hooks->catalogHostPort);
        connectTo.reset(curl_slist_append(nullptr, rule.constData()));
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
    }
}

} // namespace

QString refusedRedirectMessage(const QUrl& target)
{
    return QStringLiteral("Refused to follow a redirect to %1").arg(target.toString());
}

Response get(const Request& request)
{
    globalInit();
    QUrl url = request.url;
    for (int hop = 0;; ++hop) {
        std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
        if (!curl) {
            throw PlatformError(QStringLiteral("Could not create an HTTP request"));
        }
        Response response;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const QByteArray encodedUrl = url.toEncoded();
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        std::unique_ptr<curl_slist, SlistDeleter> connectTo;
        for (const auto& [name, value] : request.headers) {
            const QByteArray line = name + ": " + value;
            headers.reset(curl_slist_append(headers.release(), line.constData()));
        }
        curl_easy_setopt(curl.get(), CURLOPT_URL, encodedUrl.constData());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, request.idleTimeoutSeconds);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
        if (headers) {
            curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        }
        if (request.noProxy) {
            curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
        }
        applyTrust(curl.get(), connectTo);

        const CURLcode code = curl_easy_perform(curl.get());
        if (code != CURLE_OK) {
            const QString detail = errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                  : QString::fromUtf8(curl_easy_strerror(code));
            throw PlatformError(QStringLiteral("Could not load %1: %2").arg(url.toString(), detail));
        }
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
        response.finalUrl = url;
        char* location = nullptr;
        curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
        const bool isRedirect = response.status >= 300 && response.status < 400 && location != nullptr;
        if (!isRedirect || !request.allowRedirect) {
            return response;
        }
        const QUrl target = QUrl::fromEncoded(QByteArray(location), QUrl::StrictMode);
        // Never from https down to http, and only where the caller's rule admits.
        const bool downgrade = url.scheme().toLower() == QLatin1String("https")
            && target.scheme().toLower() != QLatin1String("https");
        if (!target.isValid() || downgrade || !request.allowRedirect(target)) {
            throw PlatformError(refusedRedirectMessage(target));
        }
        if (hop + 1 >= request.maxRedirects) {
            throw PlatformError(QStringLiteral("Too many redirects loading %1").arg(request.url.toString()));
        }
        url = target;
    }
}

} // namespace platform::http
