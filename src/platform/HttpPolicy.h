#pragma once

// The request policy every HTTP request of the program is sent with: the
// address and peer rules, redirects, proxy, time-outs and headers. Free of
// curl, so that code above the transport can name a policy without seeing it.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>

namespace platform::http {

// Judges an address: returns to admit it, throws (any exception) to refuse it.
// The same rule judges the first address and every redirect hop.
using AddressRule = std::function<void(const QUrl& url)>;
// Judges the numeric address ("192.168.1.10", "::1") of a connection made for
// `url`: returns to admit, throws to refuse.
using PeerRule = std::function<void(const QString& peerAddress, const QUrl& url)>;

inline constexpr long kDefaultIdleTimeoutSeconds = 20;

struct Policy
{
    // Required for following redirects: without a rule a 3xx answer is
    // returned as it is. The first address is judged by it too.
    AddressRule addressRule;
    // Optional: judges every connection's peer address (the LAN source).
    PeerRule peerRule;
    bool followRedirects = true;
    long maxRedirects = 10;
    // LAN requests never go through a proxy.
    bool noProxy = false;
    // Idle time-outs, not totals: the connection (TLS included) must be made
    // within connectTimeoutSeconds and the transfer may stall for at most
    // idleTimeoutSeconds.
    long connectTimeoutSeconds = kDefaultIdleTimeoutSeconds;
    long idleTimeoutSeconds = kDefaultIdleTimeoutSeconds;
    // Request headers, values sent as they are. A name or value with a line
    // break, NUL or any other control character is refused (PlatformError),
    // never sent. A blank value goes out as the empty value (HTTP does not
    // count the blanks around a value as part of it).
    QList<QPair<QByteArray, QByteArray>> headers;
};

} // namespace platform::http
