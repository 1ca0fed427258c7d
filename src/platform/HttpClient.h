#pragma once

// Our HTTP client over libcurl. Every request gets its own easy handle and
// nothing is shared between requests. The whole request policy lives in one
// place, `Transfer`, so the catalog fetch, the command line and the download
// transport all go through the same rules:
//
// - the address is parsed once, by curl's URL API, and that parse is both what
//   the address rule judged (it must read the same scheme, host and port as
//   QUrl does) and what the request uses;
// - TLS peer and host verification are always on; trusted are the system store
//   plus QUOR_EXTRA_CA_FILE (or the test seam's extra CA);
// - redirects are followed only to addresses that pass the caller's address
//   rule, and never from https down to http; the rule runs before a new host is
//   looked up or connected, so headers (the studio key) never reach a host the
//   rule refuses;
// - an optional peer rule judges the numeric address of every connection
//   before it is opened and again before anything is sent on it;
// - time-outs are idle time-outs: a connect time-out plus a low-speed limit;
// - only http and https.

#include "platform/HttpPolicy.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <curl/curl.h>
#include <exception>
#include <functional>
#include <memory>

namespace platform::http {

// curl's process-wide set-up, done once before the first handle of any kind.
void initializeCurl();

// One prepared request: a curl easy handle that carries the whole policy.
//
// Callers that stream (the download transport) set their own
// CURLOPT_WRITEFUNCTION/WRITEDATA, CURLOPT_HEADERFUNCTION/HEADERDATA,
// CURLOPT_XFERINFOFUNCTION/XFERINFODATA/NOPROGRESS, CURLOPT_RANGE and the like
// on handle(), then call perform(). The header callback sees the headers of
// every redirect hop (reset on each status line); the write callback sees only
// the final answer's body.
//
// Owned by the policy, never to be set by a caller: CURLOPT_URL/CURLU,
// CURLOPT_HTTPHEADER (use Policy::headers), CURLOPT_OPENSOCKETFUNCTION/DATA,
// CURLOPT_PREREQFUNCTION/DATA, CURLOPT_RESOLVER_START_FUNCTION/DATA,
// CURLOPT_FOLLOWLOCATION, CURLOPT_MAXREDIRS, CURLOPT_PROTOCOLS_STR,
// CURLOPT_REDIR_PROTOCOLS_STR, the TLS and CA options, CURLOPT_CONNECT_TO,
// CURLOPT_NOPROXY, CURLOPT_ERRORBUFFER, the time-out options.
class Transfer
{
public:
    // Parses `url` once with curl's URL API and refuses (PlatformError) an
    // address that curl and QUrl read with a different scheme, host or port,
    // or that is not http/https. Applies the policy's address rule to it (its
    // error passes through) and prepares the handle.
    Transfer(const QUrl& url, Policy policy);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const;

    // Runs the request. A refusal by the address rule, the https-to-http test
    // or the peer rule is thrown here as the rule threw it. Otherwise returns
    // curl's code: CURLE_OK when an answer of any status arrived; a callback
    // of the caller that ended the transfer gives CURLE_ABORTED_BY_CALLBACK or
    // CURLE_WRITE_ERROR.
    CURLcode perform();
    // For callers that drive handle() from their own multi handle: takes the
    // code the multi handle reported and judges it as perform() does (a
    // rule's refusal thrown, else the code returned).
    CURLcode completed(CURLcode code) const;
    // perform(), and PlatformError for any code other than CURLE_OK.
    void performOrThrow();
    // The PlatformError for a failed code ("Could not load <url>: <reason>").
    [[noreturn]] void throwTransportError(CURLcode code) const;

    // The final answer's HTTP status (0 before any answer).
    long status() const;
    // The address of the final answer (after redirects).
    QUrl effectiveUrl() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

struct Response
{
    long status = 0;
    QByteArray body;
    QUrl finalUrl;
};

// The largest body get() holds in memory.
inline constexpr qsizetype kMaxHeldBodyBytes = qsizetype(32) << 20;

// One GET into memory. Returns the answer of whatever status; throws a rule's
// refusal, or PlatformError for a transport failure (connection, TLS,
// time-out, too many redirects) and for a body, announced or received, beyond
// `maxBodyBytes` (at most kMaxHeldBodyBytes): the transfer ends as soon as the
// bound is passed, so memory stays bounded whatever the server sends.
Response get(const QUrl& url, const Policy& policy, qsizetype maxBodyBytes = kMaxHeldBodyBytes);

// The error text for a redirect from https down to http.
QString refusedRedirectMessage(const QUrl& from, const QUrl& target);

} // namespace platform::http
