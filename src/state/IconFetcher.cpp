/*
 * Checks an icon's address against the rule of its source, downloads it on a detached thread and
 * hands the bytes back through the application's event loop. The source chosen by sourceFor
 * decides both the address check before the request and the policy used during it. Failures of the
 * download arrive as an empty array, not as exceptions.
 */
#include "state/IconFetcher.h"

#include "core/CatalogSecurity.h"
#include "platform/HttpClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <thread>

namespace {

// Icons are small: a server that stalls this long is given up.
constexpr long kIconTimeoutSeconds = 15;

// The validators refuse by throwing, which is turned into a plain answer here. A value outside the
// enumeration reaches the last return and is refused as well.
bool passesRule(const QUrl& url, IconFetcher::Source source)
{
    try {
        switch (source) {
        case IconFetcher::Source::catalogHost:
            CatalogSecurity::validateAllowedURL(url);
            return true;
        case IconFetcher::Source::privateLAN:
            CatalogSecurity::validatePrivateLANURL(url);
            return true;
        case IconFetcher::Source::none:
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

// Runs on the worker thread, where an escaping exception would end the whole program; that is why
// everything is caught.
QByteArray fetchBody(const QUrl& url, IconFetcher::Source source)
{
    try {
        // Source::none would get the catalog policy here, but fetch has already turned it away
        // through isAllowed.
        const platform::http::Policy policy = source == IconFetcher::Source::privateLAN
            ? InstallerEngine::lanServerPolicy(kIconTimeoutSeconds)
            : InstallerEngine::catalogHostPolicy(kIconTimeoutSeconds);
        platform::http::Response response = platform::http::get(url, policy, IconFetcher::kMaxBytes);
        if (response.status == 200) {
            return std::move(response.body);
        }
    } catch (...) {
        // Refused, failed or oversized: the card keeps its placeholder.
    }
    return {};
}

} // namespace

IconFetcher::IconFetcher(QObject* parent)
    : QObject(parent)
{
}

IconFetcher::Source IconFetcher::sourceFor(QuorChannel channel)
{
    switch (channel) {
    case QuorChannel::publicRelease:
    case QuorChannel::studioPrivate:
        return Source::catalogHost;
    case QuorChannel::studioLanServer:
        return Source::privateLAN;
    case QuorChannel::localFolder:
        return Source::none;
    }
    return Source::none;
}

bool IconFetcher::isAllowed(const QString& address, Source source)
{
    if (source == Source::none || address.isEmpty()) {
        return false;
    }
    // Strict parsing rejects a malformed address, where the tolerant mode would try to repair it.
    // fetch parses in the same mode, so the address requested is the one that was checked.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    return passesRule(url, source);
}

void IconFetcher::fetch(const QString& address, Source source, std::function<void(QByteArray body)> done)
{
    if (!isAllowed(address, source)) {
        // A refusal calls done before fetch returns, on the caller's thread, so callers must cope
        // with an immediate answer as well as a later one.
        done({});
        return;
    }
    ++m_requests;
    const QUrl url(address, QUrl::StrictMode);
    // The worker only carries this guarded pointer along; it is tested in the queued call, just
    // before done would run.
    QPointer<IconFetcher> self(this);
    // A thread per icon, as for the catalog fetch: there are few icons, each
    // fetched once, and a slow server must never hold up another icon.
    std::thread([self, url, source, done = std::move(done)]() mutable {
        QByteArray body = fetchBody(url, source);
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            return; // the program is ending
        }
        // The application object serves as the context, so the call is queued to its thread
        // without the worker touching the fetcher, which may be gone by now.
        QMetaObject::invokeMethod(
            application,
            [self, body = std::move(body), done = std::move(done)]() mutable {
                if (self) {
                    done(std::move(body));
                }
            },
            Qt::QueuedConnection);
    }).detach();
}
