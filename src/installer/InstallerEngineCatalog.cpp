// Catalog sources and the fetch-and-verify of the catalog.

#include "config/QuorBuildConfig.h"
#include "installer/InstallerEngine.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace QuorChannels {

// Turns a catalog channel into a verified catalog manifest, and converts channels to and from
// their stored words and menu titles. fetchVerifiedManifest picks the route by channel: the
// catalog host, a LAN server or a local folder. Each route obtains the catalog bytes and then the
// detached signature bytes, and ends in verifyAndDecode, the one place here that hands out a
// manifest. Both network routes share fetchOrFail and differ in the address checks, policy and
// headers they give it. Failures leave as exceptions, so a caller never receives a partial result,
// and no state is kept between calls.
std::optional<QuorChannel> fromRawValue(const QString& raw)
{
    for (const QuorChannel channel : allCases) {
        if (rawValue(channel) == raw) {
            return channel;
        }
    }
    return std::nullopt;
}

// These words are the inverse of fromRawValue, which compares them exactly, so "lan" finds the LAN
// channel while "LAN" finds nothing. They also go into the audit lines and feed qHash. Changing
// one makes text written with the old word unreadable to fromRawValue.
QString rawValue(QuorChannel channel)
{
    switch (channel) {
    case QuorChannel::publicRelease:
        return QStringLiteral("public");
    case QuorChannel::studioPrivate:
        return QStringLiteral("studio");
    case QuorChannel::studioLanServer:
        return QStringLiteral("lan");
    case QuorChannel::localFolder:
        return QStringLiteral("local");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new channel is not handled here.
    return {};
}

QString title(QuorChannel channel, AppLanguage language)
{
    switch (channel) {
    case QuorChannel::publicRelease: {
        // Read from the same build constant as the address in fetchFromCatalogHost, so the title
        // names the host that is really contacted.
        const QString host = QString::fromUtf8(quor::build::kCatalogHost);
        return L10nText::choose(language, QStringLiteral("Public (") + host + QLatin1Char(')'),
                                QStringLiteral("Публичный (") + host + QLatin1Char(')'));
    }
    case QuorChannel::studioPrivate:
        return L10nText::choose(language, QStringLiteral("Studio Channel (Private Key)"),
                                QStringLiteral("Студийный канал (По ключу)"));
    case QuorChannel::studioLanServer:
        return L10nText::choose(language, QStringLiteral("Studio LAN Server (NAS / Air-Gapped)"),
                                QStringLiteral("Локальный сервер студии (NAS / Оффлайн)"));
    case QuorChannel::localFolder:
        return L10nText::choose(language, QStringLiteral("Local Folder (USB / Mounted Share)"),
                                QStringLiteral("Локальная папка (Флешка / Диск)"));
    }
    return {};
}

} // namespace QuorChannels

// Hashes the channel's word instead of its number. Equal channels give equal words, which is what
// QHash needs, and renumbering the enumerators does not change the hash.
size_t qHash(QuorChannel channel, size_t seed) noexcept
{
    return qHash(QuorChannels::rawValue(channel), seed);
}

namespace InstallerEngine {

namespace {

constexpr long kCatalogHostTimeoutSeconds = 20;
constexpr long kLANTimeoutSeconds = 15;

void record(const QString& event, const QString& details)
{
    QuorAuditLog::record(event, details);
}

// The same verification for all four sources, with its audit lines.
CatalogManifest verifyAndDecode(QuorChannel channel, const QByteArray& catalogBytes,
                                const QByteArray& signatureBytes)
{
    // The exact bytes received are checked, before anything here reads their content. Reformatting
    // or re-encoding the catalog on the way would break the signature.
    const CatalogSecurity::CatalogVerification outcome
        = CatalogSecurity::verifyCatalog(catalogBytes, signatureBytes);
    // Kept apart from the rejections below: this outcome concerns the pinned key and not the
    // catalog, so it writes no SECURITY_REJECT line.
    if (std::holds_alternative<CatalogSecurity::PinnedKeyUnusable>(outcome)) {
        throw QuorError(QString::fromUtf8(CatalogSecurity::kPinnedKeyUnusableMessage));
    }
    if (std::holds_alternative<CatalogSecurity::SignatureInvalid>(outcome)) {
        // The audit line is written before the throw, since nothing after the throw runs. The
        // channel word tells which source delivered the rejected pair.
        record(QStringLiteral("SECURITY_REJECT"),
               QStringLiteral("Ed25519 signature verification failed for channel=")
                   + QuorChannels::rawValue(channel));
        throw QuorError(LocalizedText(
            QStringLiteral(
                "CRITICAL: Ed25519 signature verification failed for catalog.json! Update aborted."),
            QStringLiteral(
                "КРИТИЧНО: Подпись Ed25519 для catalog.json не прошла проверку! Обновление прервано.")));
    }
    // get_if yields a null pointer for any other outcome, so the block runs only for a mismatch
    // and can quote the team ID that was found.
    if (const auto* mismatch = std::get_if<CatalogSecurity::TeamMismatch>(&outcome)) {
        record(QStringLiteral("SECURITY_REJECT"),
               QStringLiteral("Catalog Team ID mismatch (") + mismatch->teamID + QLatin1Char(')'));
        throw QuorError(LocalizedText(QStringLiteral("CRITICAL: Catalog Team ID mismatch (")
                                          + mismatch->teamID + QStringLiteral("). Update aborted."),
                                      QStringLiteral("КРИТИЧНО: Неверный Team ID каталога (")
                                          + mismatch->teamID + QStringLiteral("). Обновление прервано.")));
    }
    // The failure outcomes have all thrown by now. If a further alternative were added to the
    // variant without a branch above, std::get would throw std::bad_variant_access instead of
    // returning a manifest.
    const auto& manifest = std::get<CatalogManifest>(outcome);
    record(QStringLiteral("CATALOG_OK"),
           QStringLiteral("channel=") + QuorChannels::rawValue(channel) + QStringLiteral(" apps=")
               + QString::number(manifest.apps.size()) + QStringLiteral(" generatedAt=")
               + manifest.generatedAt);
    return manifest;
}

// One GET of a catalog file; an answer other than exactly 200 writes its
// CATALOG_ERROR line and throws the message built for that code.
QByteArray fetchOrFail(const QUrl& url, const platform::http::Policy& policy, const QString& statusWord,
                       const QString& shownAddress,
                       const std::function<QuorError(const QString& code)>& failure)
{
    const platform::http::Response response = platform::http::get(url, policy);
    // Other success codes fail too: a 204 or 206 would not carry the whole file. A 404 on the
    // public catalog is logged as "HTTP 404 fetching /catalog.json", and the caller's callback
    // receives "404" to build its own message.
    if (response.status != 200) {
        const QString code = QString::number(response.status);
        record(QStringLiteral("CATALOG_ERROR"),
               statusWord + code + QStringLiteral(" fetching ") + shownAddress);
        throw failure(code);
    }
    return response.body;
}

CatalogManifest fetchFromCatalogHost(QuorChannel channel, const QString& studioKey)
{
    const QString host = QString::fromUtf8(quor::build::kCatalogHost);
    // Only studioPrivate gets the "/studio" path; any other channel passed in falls to the public
    // catalog. The signature address is this text plus ".sig", so the two files always come from
    // the same directory.
    const QString catalogText = QStringLiteral("https://") + host
        + (channel == QuorChannel::studioPrivate ? QStringLiteral("/studio/catalog.json")
                                                 : QStringLiteral("/catalog.json"));
    const QUrl catalogURL(catalogText, QUrl::StrictMode);
    const QUrl signatureURL(catalogText + QStringLiteral(".sig"), QUrl::StrictMode);
    if (!catalogURL.isValid() || !signatureURL.isValid()) {
        throw QuorError(QStringLiteral("Invalid catalog URL"));
    }
    // Both addresses pass the rule before the first request goes out, so a refused signature
    // address does not cost a catalog download first.
    CatalogSecurity::validateAllowedURL(catalogURL);
    CatalogSecurity::validateAllowedURL(signatureURL);

    platform::http::Policy policy = catalogHostPolicy(kCatalogHostTimeoutSeconds);
    // The key is attached for the studio channel alone; on the public channel studioKey is
    // ignored. The policy serves both requests below, so the signature is asked for with the same
    // key as the catalog.
    if (channel == QuorChannel::studioPrivate) {
        policy.headers = studioKeyHeaders(studioKey);
    }
    const QByteArray catalogBytes = fetchOrFail(
        catalogURL, policy, QStringLiteral("HTTP "), catalogURL.path(), [](const QString& code) {
            return QuorError(
                LocalizedText(QStringLiteral("Catalog unavailable (HTTP ") + code + QLatin1Char(')'),
                              QStringLiteral("Каталог недоступен (HTTP ") + code + QLatin1Char(')')));
        });
    const QByteArray signatureBytes = fetchOrFail(
        signatureURL, policy, QStringLiteral("HTTP "), signatureURL.path(), [](const QString& code) {
            return QuorError(LocalizedText(
                QStringLiteral("Catalog signature unavailable (HTTP ") + code + QLatin1Char(')'),
                QStringLiteral("Подпись каталога недоступна (HTTP ") + code + QLatin1Char(')')));
        });
    return verifyAndDecode(channel, catalogBytes, signatureBytes);
}

CatalogManifest fetchFromLANServer(const QString& lanServerURL)
{
    // Throws for an empty, malformed or refused address, so the lines below work on a valid base
    // without a trailing slash.
    const QUrl base = normalizedLANBaseURL(lanServerURL);
    const QUrl catalogURL = appendingPathComponent(base, QStringLiteral("catalog.json"));
    const QUrl signatureURL = appendingPathComponent(base, QStringLiteral("catalog.json.sig"));
    // The check is repeated on the final addresses, because these and not the base are what gets
    // requested.
    CatalogSecurity::validatePrivateLANURL(catalogURL);
    CatalogSecurity::validatePrivateLANURL(signatureURL);

    // No header at all: the studio key is never sent to a LAN server.
    const platform::http::Policy policy = lanServerPolicy(kLANTimeoutSeconds);
    // The LAN audit line shows the full address, not just the path as for the catalog host,
    // because the server here is whatever the user entered.
    const QString catalogText = catalogURL.toString(QUrl::FullyEncoded);
    const QString signatureText = signatureURL.toString(QUrl::FullyEncoded);
    const QByteArray catalogBytes
        = fetchOrFail(catalogURL, policy, QStringLiteral("LAN HTTP "), catalogText, [](const QString& code) {
              return QuorError(LocalizedText(
                  QStringLiteral("LAN catalog unavailable (HTTP ") + code + QLatin1Char(')'),
                  QStringLiteral("Локальный каталог недоступен (HTTP ") + code + QLatin1Char(')')));
          });
    const QByteArray signatureBytes = fetchOrFail(
        signatureURL, policy, QStringLiteral("LAN HTTP "), signatureText, [](const QString& code) {
            return QuorError(LocalizedText(
                QStringLiteral("LAN catalog signature unavailable (HTTP ") + code + QLatin1Char(')'),
                QStringLiteral("Подпись локального каталога недоступна (HTTP ") + code + QLatin1Char(')')));
        });
    return verifyAndDecode(QuorChannel::studioLanServer, catalogBytes, signatureBytes);
}

CatalogManifest fetchFromLocalFolder(const QString& localFolderPath)
{
    const QString trimmed = localFolderPath.trimmed();
    // Must come before the expansion: expandedFolderPath turns an empty text into the current
    // directory, which would then be searched for a catalog.
    if (trimmed.isEmpty()) {
        throw QuorError(LocalizedText(
            QStringLiteral(
                "Please choose a Local Folder containing catalog.json and catalog.json.sig in Preferences."),
            QStringLiteral(
                "Выберите локальную папку с файлами catalog.json и catalog.json.sig в настройках.")));
    }
    const QString folder = expandedFolderPath(trimmed);
    if (!QFileInfo(folder).isDir()) {
        throw QuorError(LocalizedText(QStringLiteral("Local Folder does not exist: ") + folder,
                                      QStringLiteral("Локальная папка не найдена: ") + folder));
    }
    // The expanded path has no trailing slash except when it is the root itself. Without this case
    // the root would give "//catalog.json".
    const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    const QString catalogFile = prefix + QStringLiteral("catalog.json");
    const QString signatureFile = prefix + QStringLiteral("catalog.json.sig");
    // Both files are required before either is read, so a folder lacking its signature gets this
    // message and not a verification failure.
    if (!QFileInfo::exists(catalogFile) || !QFileInfo::exists(signatureFile)) {
        throw QuorError(
            LocalizedText(QStringLiteral("catalog.json or catalog.json.sig not found in ") + folder,
                          QStringLiteral("В папке ") + folder
                              + QStringLiteral(" не найдены catalog.json или catalog.json.sig")));
    }
    const QByteArray catalogBytes = platform::readWholeFile(catalogFile);
    const QByteArray signatureBytes = platform::readWholeFile(signatureFile);
    return verifyAndDecode(QuorChannel::localFolder, catalogBytes, signatureBytes);
}

} // namespace

CatalogManifest fetchVerifiedManifest(QuorChannel channel, const QString& studioKey,
                                      const QString& localFolderPath, const QString& lanServerURL)
{
    switch (channel) {
    case QuorChannel::publicRelease:
    case QuorChannel::studioPrivate:
        return fetchFromCatalogHost(channel, studioKey);
    case QuorChannel::studioLanServer:
        return fetchFromLANServer(lanServerURL);
    case QuorChannel::localFolder:
        return fetchFromLocalFolder(localFolderPath);
    }
    // Reached only when the value matches no enumerator; without the throw the function would run
    // off its end without a manifest.
    throw QuorError(QStringLiteral("Invalid catalog URL"));
}

// Makes a typed path absolute without touching the disk, so the result need not exist.
// "~/catalogs/" becomes the home directory plus "/catalogs". Parts such as ".." stay as typed.
QString expandedFolderPath(const QString& text)
{
    QString path = text;
    // Only the user's own home is expanded. mid(1) drops the tilde and keeps the slash, and for a
    // bare "~" it leaves nothing. A name like "~other/x" is taken as a relative path.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        path = platform::homeDirectory() + path.mid(1);
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        path = QDir::currentPath() + QLatin1Char('/') + path;
    }
    // The size test keeps the root: "///" shrinks to "/" and never to an empty text.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QUrl normalizedLANBaseURL(const QString& text)
{
    QString address = text.trimmed();
    // Runs before the empty test, so an entry made of slashes alone counts as empty and gets the
    // prompt to enter an address.
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    if (address.isEmpty()) {
        throw QuorError(LocalizedText(
            QStringLiteral(
                "Please enter your Studio LAN Server URL (e.g. http://192.168.1.10:8088/zarvelline) in "
                "Preferences."),
            QStringLiteral(
                "Укажите адрес локального сервера студии (например, http://192.168.1.10:8088/zarvelline) в "
                "настройках.")));
    }
    if (!address.contains(QStringLiteral("://"))) {
        address.prepend(QStringLiteral("http://"));
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        throw QuorError(
            LocalizedText(QStringLiteral("Invalid Studio LAN Server URL: ") + address,
                          QStringLiteral("Некорректный адрес локального сервера студии: ") + address));
    }
    // The text form: the host is judged as written as well as parsed.
    CatalogSecurity::validatePrivateLANURL(address);
    return url;
}

QUrl appendingPathComponent(const QUrl& base, const QString& component)
{
    QUrl url = base;
    QString path = url.path();
    // A base path "/zarvelline" gives "/zarvelline/catalog.json", and an empty one gives
    // "/catalog.json". The slash is needed in the empty case too, as a URL with a host is invalid
    // when its path does not start with one.
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + component);
    return url;
}

platform::http::Policy catalogHostPolicy(long timeoutSeconds)
{
    platform::http::Policy policy;
    // The same rule that fetchFromCatalogHost applies up front is also handed to the HTTP client,
    // through the policy.
    policy.addressRule = [](const QUrl& url) { CatalogSecurity::validateAllowedURL(url); };
    policy.connectTimeoutSeconds = timeoutSeconds;
    policy.idleTimeoutSeconds = timeoutSeconds;
    return policy;
}

platform::http::Policy lanServerPolicy(long timeoutSeconds)
{
    platform::http::Policy policy;
    policy.addressRule = [](const QUrl& url) { CatalogSecurity::validatePrivateLANURL(url); };
    // The address rule judges the URL; this second rule is for the peer, since a host name in a
    // URL does not show which machine it leads to.
    policy.peerRule = CatalogSecurity::validatePrivateLANPeer;
    // With a proxy in between, the connected peer would be the proxy and not the LAN server.
    policy.noProxy = true;
    policy.connectTimeoutSeconds = timeoutSeconds;
    policy.idleTimeoutSeconds = timeoutSeconds;
    return policy;
}

QList<QPair<QByteArray, QByteArray>> studioKeyHeaders(const QString& studioKey)
{
    // No key means no header at all, not a header with an empty value; the request is still made.
    if (studioKey.isEmpty()) {
        return {};
    }
    // A line break inside a header value would end the header early and turn the rest of the key
    // into a line of its own. The key is refused whole and not trimmed, and this happens before
    // the first request is sent.
    for (const QChar c : studioKey) {
        if (c.category() == QChar::Other_Control) {
            throw QuorError(LocalizedText(
                QStringLiteral(
                    "The studio access key contains a line break or another control character and cannot be "
                    "sent. Enter the key again in Preferences."),
                QStringLiteral(
                    "Ключ доступа студии содержит перевод строки или другой управляющий символ и не может "
                    "быть отправлен. Введите ключ заново в настройках.")));
        }
    }
    return { { QByteArrayLiteral("X-Zarvelline-Studio-Key"), studioKey.toUtf8() } };
}

} // namespace InstallerEngine
