// The studio LAN rules: the LAN server's addresses, as typed and as parsed,
// and the peers its connections reach.

#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "platform/TestSeam.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <cstring>

namespace CatalogSecurity {

bool isPrivateIPv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return false;
    }
    // Canonical dotted decimal only: no sign, no leading zero. Resolvers read a
    // leading 0 as octal, so "010.8.8.8" would otherwise reach a public address.
    static const QRegularExpression canonical(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    int values[4];
    for (int i = 0; i < 4; ++i) {
        // At most three digits pass, so toInt() cannot overflow; values such as 999 still match
        // and are stopped by the range test below.
        if (!canonical.match(parts[i]).hasMatch()) {
            return false;
        }
        values[i] = parts[i].toInt();
        if (values[i] > 255) {
            return false;
        }
    }
    return values[0] == 10 || (values[0] == 172 && values[1] >= 16 && values[1] <= 31)
        || (values[0] == 192 && values[1] == 168);
}

namespace {

[[noreturn]] void refuseInvalidLANURL(const QString& text)
{
    QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"),
                         QStringLiteral("Blocked invalid LAN URL: ") + text);
    throw QuorError(LocalizedText(QStringLiteral("Invalid Studio LAN Server URL: ") + text,
                                  QStringLiteral("Некорректный адрес локального сервера студии: ") + text));
}

// Compares with lower-case literals, so the host must arrive lower-cased. A ".local" name is
// admitted by its ending alone; the address it leads to is judged by isAdmittedLANPeer().
bool isAdmittedLANHost(const QString& host)
{
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host.endsWith(QLatin1String(".local")) || isPrivateIPv4(host);
}

[[noreturn]] void refuseNonPrivateHost(const QString& host)
{
    QuorAuditLog::record(QStringLiteral("SECURITY_REJECT"),
                         QStringLiteral("Blocked non-private LAN host: ") + host);
    throw QuorError(LocalizedText(
        QStringLiteral("Blocked non-private host (") + host
            + QStringLiteral(
                "). Studio LAN Server mode only allows private LAN IPv4 (10.x, 172.16-31.x, 192.168.x) or "
                ".local hosts."),
        QStringLiteral("Заблокирован внешний адрес (") + host
            + QStringLiteral(
                "). В режиме локального сервера разрешены только частные адреса сети студии (10.x, "
                "172.16-31.x, 192.168.x или .local).")));
}

bool hasLANScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The host exactly as written in "scheme://[user@]host[:port]/...", lower-cased.
QString hostAsWritten(const QString& text)
{
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0) {
        return {};
    }
    QString authority = text.mid(schemeEnd + 3);
    const qsizetype pathStart = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (pathStart >= 0) {
        authority.truncate(pathStart);
    }
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        authority = authority.mid(at + 1);
    }
    // An IPv6 literal contains colons itself, so it has to be taken out of its brackets before the
    // port is cut at the last colon.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return (close < 0 ? authority.mid(1) : authority.mid(1, close - 1)).toLower();
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        authority.truncate(colon);
    }
    return authority.toLower();
}

} // namespace

void validatePrivateLANURL(const QUrl& url)
{
    if (!hasLANScheme(url)) {
        refuseInvalidLANURL(url.toString(QUrl::FullyEncoded));
    }
    const QString host = normalizedHost(url);
    if (!isAdmittedLANHost(host)) {
        refuseNonPrivateHost(host);
    }
}

// The host has to pass twice, as typed and as parsed. QUrl may rewrite a numeric host while
// parsing, so a check of the parsed form alone could admit a spelling that isPrivateIPv4()
// refuses.
void validatePrivateLANURL(const QString& addressText)
{
    const QUrl url(addressText);
    if (!hasLANScheme(url)) {
        // Named as written: an address that does not parse has no text of its own.
        refuseInvalidLANURL(addressText);
    }
    const QString written = hostAsWritten(addressText);
    if (!isAdmittedLANHost(written)) {
        refuseNonPrivateHost(written);
    }
    validatePrivateLANURL(url);
}

// Expects a numeric address; inet_pton() does not resolve names, so a name or an empty text gives
// false.
bool isAdmittedLANPeer(const QString& peerAddress)
{
    const QByteArray text = peerAddress.toLatin1();
    unsigned char v4[4] = {};
    unsigned char v6[16] = {};
    if (inet_pton(AF_INET6, text.constData(), v6) == 1) {
        static const unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        static const unsigned char mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        if (std::memcmp(v6, loopback, 16) == 0) {
            return true;
        }
        if (std::memcmp(v6, mappedPrefix, 12) != 0) {
            return false;
        }
        std::memcpy(v4, v6 + 12, 4);
    } else if (inet_pton(AF_INET, text.constData(), v4) != 1) {
        return false;
    }
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31)
        || (v4[0] == 192 && v4[1] == 168);
}

void validatePrivateLANPeer(const QString& peerAddress, const QUrl& url)
{
    // Tests see this refusal on a loopback connection through the seam; the
    // product has no hooks.
    const platform::seam::Hooks* hooks = platform::seam::hooks();
    // The hook can only add a refusal; it cannot admit a peer that the address rule turns down.
    const bool refusedByTest = hooks != nullptr && hooks->refusedLANPeers.contains(peerAddress);
    if (isAdmittedLANPeer(peerAddress) && !refusedByTest) {
        return;
    }
    const QString host = normalizedHost(url);
    refuseNonPrivateHost(host == peerAddress ? peerAddress : host + QStringLiteral(" at ") + peerAddress);
}
} // namespace CatalogSecurity
