/*
 * Runs HTTP requests through libcurl while the caller's policy judges where they may go. A
 * Transfer parses and checks its first address, sets up a curl handle and registers callbacks on
 * its State; during the transfer these judge a redirect's new address and the connected peer
 * before a request is sent. A refusal is kept in State as an exception and rethrown by completed()
 * once curl has returned. get() builds on Transfer to collect a bounded body in memory. State must
 * stay at one place in memory while its handle is in use, since curl holds pointers into it.
 */
#include "platform/HttpClient.h"

#include "config/QuorBuildConfig.h"
#include "platform/PlatformError.h"
#include "platform/TestSeam.h"

#include <algorithm>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace platform::http {

// call_once also makes concurrent callers wait until the first has finished, so none goes on with
// curl half initialised.
void initializeCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct EasyDeleter
{
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Text handed out by curl's URL API must go back through curl_free, not delete or free.
struct CurlStringDeleter
{
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A part that is missing or cannot be read comes back as an empty string, so callers need no
// separate error path.
QString partOf(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    const CurlString owned(raw);
    return QString::fromUtf8(owned.get());
}

// Compares exactly, so the caller has to lower the scheme's case first.
bool isHttpScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// One parse by curl's URL API, checked against QUrl's reading of the same
// text. The address rules judge a QUrl while curl connects by its own parse;
// where the two could read a different scheme, host or port, the address is
// refused rather than letting rule and request disagree.
std::unique_ptr<CURLU, UrlDeleter> parseAgreeing(const QByteArray& text, const QUrl& judged)
{
    const QString shown = QString::fromUtf8(text);
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) {
        throw PlatformError(QStringLiteral("Could not create an HTTP request"));
    }
    // With no flags curl guesses no scheme: "example.org/x" is refused here rather than read as
    // http.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.constData(), 0) != CURLUE_OK) {
        throw PlatformError(QStringLiteral("Invalid address: %1").arg(shown));
    }
    const QString scheme = partOf(parsed.get(), CURLUPART_SCHEME).toLower();
    QString host = partOf(parsed.get(), CURLUPART_HOST).toLower();
    // curl writes an IPv6 host as "[::1]" and QUrl as "::1"; without this step such addresses
    // would never agree.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    const int port = partOf(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).toInt();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const bool agrees = judged.isValid() && judged.scheme().toLower() == scheme
        && judged.host(QUrl::FullyEncoded).toLower() == host && judged.port(defaultPort) == port;
    if (!isHttpScheme(scheme) || host.isEmpty() || !agrees) {
        throw PlatformError(QStringLiteral("Invalid address: %1").arg(shown));
    }
    return parsed;
}

// Refuses control bytes, among them CR and LF, which could end the header line and start another.
// Bytes from 0x80 up are allowed.
bool isSafeHeaderText(const QByteArray& text)
{
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and wrongly fall below 0x20
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const int defaultPort = a.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && a.port(defaultPort) == b.port(defaultPort);
}

// An address of another family leaves the buffer zeroed and gives an empty string. The IPv6 length
// is enough for IPv4 text too.
QString numericAddress(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

} // namespace

// Lives on the heap because curl is given its address for the callbacks and that of errorBuffer.
// curl does not copy header and connect-to lists, so they are owned here for as long as the
// transfer may need them.
struct Transfer::State
{
    Policy policy;
    std::unique_ptr<CURL, EasyDeleter> curl;
    std::unique_ptr<CURLU, UrlDeleter> url;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::unique_ptr<curl_slist, SlistDeleter> connectTo;
    QByteArray caFile;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The address the rules last admitted, as curl's effective address text.
    std::string admittedText;
    QUrl admitted;
    // An exception must not pass through curl's C frames. The callbacks park it here, tell curl to
    // stop, and completed() throws it again afterwards.
    std::exception_ptr addressRefusal;
    std::exception_ptr peerRefusal;

    QUrl current() const
    {
        char* effective = nullptr;
        curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
        return effective != nullptr ? QUrl::fromEncoded(QByteArray(effective), QUrl::StrictMode) : admitted;
    }

    // Called before every name lookup, connection and request: when curl has
    // moved on to a new address (a redirect), that address is judged first.
    bool admitCurrentAddress()
    {
        // A refusal is final for this Transfer: later callbacks fail at once and the first
        // exception is kept.
        if (addressRefusal) {
            return false;
        }
        char* effective = nullptr;
        curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
        const std::string text = effective != nullptr ? std::string(effective) : std::string();
        // Several callbacks fire for one hop; comparing the text lets the address rule run once
        // per new address.
        if (text == admittedText) {
            return true;
        }
        try {
            const QByteArray bytes = QByteArray::fromStdString(text);
            const QUrl target = QUrl::fromEncoded(bytes, QUrl::StrictMode);
            // Called only for its checks, which throw on disagreement; the parsed handle is
            // dropped.
            parseAgreeing(bytes, target);
            // The comparison is with the last admitted hop. Going from http to https passes, and a
            // later step back to http is then refused.
            if (admitted.scheme().toLower() == QLatin1String("https")
                && target.scheme().toLower() != QLatin1String("https")) {
                throw PlatformError(refusedRedirectMessage(admitted, target));
            }
            if (policy.addressRule) {
                policy.addressRule(target);
            } else if (!sameOrigin(target, admitted)) {
                // Without a rule curl follows no redirect; anything else is a
                // surprise and goes nowhere.
                throw PlatformError(QStringLiteral("Refused to load %1").arg(target.toString()));
            }
            // Updated only after the checks have passed, so admitted never names a refused address
            // and the next hop is compared with one that was accepted.
            admittedText = text;
            admitted = target;
            return true;
        } catch (...) {
            addressRefusal = std::current_exception();
            return false;
        }
    }

    // Judges the numeric address actually connected to, together with the URL it serves. A host
    // name can resolve to several addresses, which the address rule alone does not see.
    bool admitPeer(const QString& peerAddress)
    {
        if (!policy.peerRule) {
            return true;
        }
        try {
            policy.peerRule(peerAddress, admitted);
            return true;
        } catch (...) {
            peerRefusal = std::current_exception();
            return false;
        }
    }

    static int onResolverStart(void*, void*, void* clientp)
    {
        // A nonzero result makes curl abandon the transfer before the name is looked up.
        return static_cast<State*>(clientp)->admitCurrentAddress() ? 0 : 1;
    }

    static curl_socket_t onOpenSocket(void* clientp, curlsocktype, curl_sockaddr* address)
    {
        auto* state = static_cast<State*>(clientp);
        // The URL is judged before the peer, because admitPeer hands the peer rule the admitted
        // address, which must already be the current hop.
        if (!state->admitCurrentAddress() || !state->admitPeer(numericAddress(&address->addr))) {
            return CURL_SOCKET_BAD;
        }
        // Close-on-exec: tools we launch must never inherit a connection.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Runs once a connection is ready and before the request goes out. A reused connection opens
    // no new socket, so this is where its peer is judged for the new request.
    static int onPrerequest(void* clientp, char* primaryIp, char*, int, int)
    {
        auto* state = static_cast<State*>(clientp);
        const QString peer = QString::fromLatin1(primaryIp != nullptr ? primaryIp : "");
        return state->admitCurrentAddress() && state->admitPeer(peer) ? CURL_PREREQFUNC_OK
                                                                      : CURL_PREREQFUNC_ABORT;
    }

    // Peer verification checks the certificate chain, and the value 2 for the host check demands
    // that the certificate matches the host name. With no extra CA file, curl's own default trust
    // locations stay in force.
    void applyTrust()
    {
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        caFile = QByteArray(quor::build::kExtraCAFile);
        const seam::Hooks* hooks = seam::hooks();
        if (hooks != nullptr && !hooks->extraCAFile.isEmpty()) {
            // The hook's file replaces the built-in one; the two are not combined.
            caFile = hooks->extraCAFile.toUtf8();
        }
        if (!caFile.isEmpty()) {
            // With the OpenSSL backend both are used: the extra bundle is
            // trusted besides the system store's hashed folder.
            curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
            curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        if (hooks != nullptr && hooks->catalogHostPort > 0) {
            // Only the catalog host's https port, keeping the real host name
            // for the certificate check; other ports of that name are untouched.
            const QByteArray rule = QByteArray(quor::build::kCatalogHost)
                + ":443:127.0.0.1:" + QByteArray::number(hooks->catalogHostPort);
            connectTo.reset(curl_slist_append(nullptr, rule.constData()));
            curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
        }
    }
};

QString refusedRedirectMessage(const QUrl& from, const QUrl& target)
{
    return QStringLiteral("Refused to follow a redirect from %1 to %2")
        .arg(from.toString(), target.toString());
}

// Checks the address, the headers and the address rule before a curl handle exists, so a refused
// request never gets near the network. When a step throws, the already built m_state frees
// whatever was created so far.
Transfer::Transfer(const QUrl& url, Policy policy)
    : m_state(std::make_unique<State>())
{
    // Has to come before parseAgreeing, which is the first to use curl here.
    initializeCurl();
    State& s = *m_state;
    s.policy = std::move(policy);
    s.url = parseAgreeing(url.toEncoded(), url);
    for (const auto& [name, value] : s.policy.headers) {
        if (name.isEmpty() || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            throw PlatformError(QStringLiteral("Refused to send a request header with a control character"));
        }
    }
    if (s.policy.addressRule) {
        s.policy.addressRule(url);
    }
    s.admitted = url;
    s.admittedText = partOf(s.url.get(), CURLUPART_URL).toStdString();

    s.curl.reset(curl_easy_init());
    if (!s.curl) {
        throw PlatformError(QStringLiteral("Could not create an HTTP request"));
    }
    CURL* handle = s.curl.get();
    // Hands curl the parse that was checked instead of text it would have to parse anew.
    curl_easy_setopt(handle, CURLOPT_CURLU, s.url.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, s.errorBuffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, s.policy.connectTimeoutSeconds);
    // Less than 1 byte per second over the idle time ends the transfer. No limit is set here on
    // the total time, so a long download may go on while data arrives.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, s.policy.idleTimeoutSeconds);

    // Redirects are followed only when there is a rule to judge their targets; followRedirects
    // alone is not enough.
    const bool follow = s.policy.followRedirects && s.policy.addressRule;
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, s.policy.maxRedirects);
    // The https-to-http test is ours (admitCurrentAddress), so that the
    // refusal names the hop; it runs before a new address is looked up,
    // connected or sent anything.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    curl_easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, &State::onResolverStart);
    curl_easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, &s);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &State::onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &s);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &State::onPrerequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &s);

    for (const auto& [name, value] : s.policy.headers) {
        // curl drops a header whose value is blank; "Name;" is its way of
        // sending one. HTTP takes the blanks around a value as no part of it,
        // so a blank value arrives as the empty value either way.
        const QByteArray line = value.trimmed().isEmpty() ? name + ';' : name + ": " + value;
        curl_slist* appended = curl_slist_append(s.headers.get(), line.constData());
        if (appended == nullptr) {
            throw PlatformError(QStringLiteral("Could not create an HTTP request"));
        }
        // The append returns the head of the list, which is the old pointer from the second header
        // on. Releasing it first keeps reset from freeing the list just extended; on a failed
        // append the old list is still owned.
        s.headers.release();
        s.headers.reset(appended);
    }
    if (s.headers) {
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, s.headers.get());
    }
    if (s.policy.noProxy) {
        // The pattern "*" matches every host, so proxies named in environment variables are
        // bypassed as well.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    }
    s.applyTrust();
}

// Defined here, where State is complete, as unique_ptr needs that to delete it.
Transfer::~Transfer() = default;

// The handle stays owned by the Transfer; callers may set options on it but must not clean it up.
CURL* Transfer::handle() const
{
    return m_state->curl.get();
}

CURLcode Transfer::perform()
{
    State& s = *m_state;
    // Clears the text of an earlier run so that it cannot be reported for this one.
    s.errorBuffer[0] = '\0';
    return completed(curl_easy_perform(s.curl.get()));
}

CURLcode Transfer::completed(CURLcode code) const
{
    const State& s = *m_state;
    // Refusals count only when the transfer failed: curl may try a host's next address after one
    // peer was refused, and still succeed. Rethrowing keeps the rule's own exception type instead
    // of a general curl error.
    if (code != CURLE_OK) {
        if (s.addressRefusal) {
            std::rethrow_exception(s.addressRefusal);
        }
        if (s.peerRefusal) {
            std::rethrow_exception(s.peerRefusal);
        }
    }
    return code;
}

void Transfer::performOrThrow()
{
    const CURLcode code = perform();
    if (code != CURLE_OK) {
        throwTransportError(code);
    }
}

void Transfer::throwTransportError(CURLcode code) const
{
    const State& s = *m_state;
    // curl's buffer usually says more than the fixed text for the code, but it can be empty, which
    // is when the fixed text is used.
    const QString detail = s.errorBuffer[0] != '\0' ? QString::fromUtf8(s.errorBuffer)
                                                    : QString::fromUtf8(curl_easy_strerror(code));
    throw PlatformError(QStringLiteral("Could not load %1: %2").arg(s.admitted.toString(), detail));
}

long Transfer::status() const
{
    // Stays 0 when no response has arrived.
    long code = 0;
    curl_easy_getinfo(m_state->curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

QUrl Transfer::effectiveUrl() const
{
    return m_state->current();
}

namespace {

struct HeldBody
{
    QByteArray& bytes;
    qsizetype limit = kMaxHeldBodyBytes;
    bool tooLarge = false;
};

// No exception may unwind through libcurl: a body that cannot be held, or
// would grow beyond the bound, ends the transfer (CURLE_WRITE_ERROR).
size_t appendBody(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* body = static_cast<HeldBody*>(user);
    const size_t length = size * count;
    // Comparing with the room left avoids adding sizes that could overflow. With a limit of 100
    // and 90 bytes held, 10 more fit and a chunk of 11 is refused whole.
    if (length > size_t(body->limit - body->bytes.size())) {
        body->tooLarge = true;
        return 0;
    }
    try {
        body->bytes.append(data, qsizetype(length));
    } catch (...) {
        return 0;
    }
    // curl goes on only when the full length is returned; the 0 above for a nonempty chunk is what
    // stops it.
    return length;
}

} // namespace

// An HTTP error status is not a failure here: a 404 comes back as a Response with its body, and
// the caller must look at the status. Transport errors, refusals and oversized bodies throw.
Response get(const QUrl& url, const Policy& policy, qsizetype maxBodyBytes)
{
    // A negative bound becomes 0, and none can exceed kMaxHeldBodyBytes, so the unsigned
    // arithmetic in appendBody starts from a valid limit.
    const qsizetype limit = std::clamp<qsizetype>(maxBodyBytes, 0, kMaxHeldBodyBytes);
    Transfer transfer(url, policy);
    Response response;
    HeldBody body { response.body, limit };
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &body);
    // An announced length beyond the bound is refused before the body.
    curl_easy_setopt(transfer.handle(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
    const CURLcode code = transfer.perform();
    // Covers both ways to be too large: the announced length, which curl rejects, and a body
    // without one that outgrows the limit in appendBody. It comes before the general error, which
    // would only report a failed write.
    if (body.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        throw PlatformError(QStringLiteral("Could not load %1: the answer is larger than %2 bytes")
                                .arg(url.toString(), QString::number(limit)));
    }
    if (code != CURLE_OK) {
        transfer.throwTransportError(code);
    }
    response.status = transfer.status();
    response.finalUrl = transfer.effectiveUrl();
    return response;
}

} // namespace platform::http
