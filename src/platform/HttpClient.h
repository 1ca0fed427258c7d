#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>

namespace platform::http {

// One GET request. Every request gets its own curl handle; nothing is shared.
struct Request
{
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Idle time-outs, not totals: the connection must be made within
    // connectTimeoutSeconds and the transfer may stall for at most
    // idleTimeoutSeconds.
    long connectTimeoutSeconds = 20;
    long idleTimeoutSeconds = 20;
    // Decides whether a redirect to the given address may be followed. Without
    // it no redirect is followed and the 3xx answer is returned as it is.
    std::function<bool(const QUrl&)> allowRedirect;
    int maxRedirects = 10;
    // LAN requests never go through a proxy.
    bool noProxy = false;
};

struct Response
{
    long status = 0;
    QByteArray body;
    QUrl finalUrl;
};

// Performs the request and returns the answer of whatever status. Throws
// PlatformError for a transport failure (connection, TLS, time-out) and for a
// redirect that `allowRedirect` refuses.
Response get(const Request& request);

// The error text for a refused redirect.
QString refusedRedirectMessage(const QUrl& target);

} // namespace platform::http
