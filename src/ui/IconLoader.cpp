/*
 * Fills the icon cache in the background and answers image() from it at once. An address not yet
 * cached goes through start(), which judges it, resolves LAN names first, and hands over to
 * fetch(); the reply ends in finish(), which checks and decodes the body and emits iconReady on
 * success. The cache entry's state steers this: loading and failed entries both give a null image
 * and hold back another request. Failures stay until clear().
 */
#include "ui/IconLoader.h"

#include "config/QuorBuildConfig.h"
#include "core/CatalogSecurity.h"
#include "platform/TestSeam.h"

#include <QBuffer>
#include <QFile>
#include <QHostInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace {

// The validators return normally for an admitted address and refuse by throwing, so a
// std::exception is turned into false here. Used for the first address and again for every
// redirect hop.
bool passesRule(const QUrl& url, IconLoader::Source source)
{
    try {
        switch (source) {
        case IconLoader::Source::catalogHost:
            CatalogSecurity::validateAllowedURL(url);
            return true;
        case IconLoader::Source::privateLAN:
            CatalogSecurity::validatePrivateLANURL(url);
            return true;
        case IconLoader::Source::none:
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

QSslConfiguration tlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = config.caCertificates();
    QStringList extraFiles { QString::fromUtf8(quor::build::kExtraCAFile) };
    if (const auto* hooks = platform::seam::hooks(); hooks && !hooks->extraCAFile.isEmpty()) {
        extraFiles.append(hooks->extraCAFile);
    }
    // Adds to the default authorities instead of replacing them, so ordinary certificates still
    // verify. An empty or absent path is skipped.
    for (const QString& file : extraFiles) {
        if (!file.isEmpty() && QFile::exists(file)) {
            authorities += QSslCertificate::fromPath(file, QSsl::Pem);
        }
    }
    config.setCaCertificates(authorities);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace

IconLoader& IconLoader::shared()
{
    // Never deleted, so the network manager is not torn down during static destruction, when the
    // application object is already gone.
    static IconLoader* loader = new IconLoader;
    return *loader;
}

IconLoader::IconLoader(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // LAN servers are reached directly, never through a proxy; the catalog
    // host is reached the same way, as the engine does.
    m_network->setProxy(QNetworkProxy::NoProxy);
    // Under this policy a redirect waits until redirectAllowed is emitted, which gives fetch() the
    // chance to judge each target.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

bool IconLoader::isAllowed(const QString& address, Source source)
{
    if (source == Source::none || address.isEmpty()) {
        return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        return false;
    }
    return passesRule(url, source);
}

QImage IconLoader::image(const QString& address, Source source)
{
    // The key is the address alone, without the source, so an earlier verdict holds for later
    // calls until clear().
    const auto found = m_cache.constFind(address);
    if (found != m_cache.constEnd()) {
        return found->state == State::loaded ? found->image : QImage();
    }
    start(address, source);
    return {};
}

void IconLoader::clear()
{
    m_cache.clear();
}

void IconLoader::start(const QString& address, Source source)
{
    if (!isAllowed(address, source)) {
        // Remembered, so a refused address is judged (and logged) once.
        m_cache.insert(address, Entry { State::failed, {} });
        return;
    }
    // Entered before any request goes out, so calls made while the lookup or download runs find
    // the entry and do not start a second one.
    m_cache.insert(address, Entry { State::loading, {} });
    if (source != Source::privateLAN) {
        fetch(address, source);
        return;
    }
    // A LAN name must resolve to private or loopback addresses only, as the
    // engine demands of the peer it connects to.
    const QString host = QUrl(address).host();
    QPointer<IconLoader> self(this);
    QHostInfo::lookupHost(host, this, [self, address, source](const QHostInfo& info) {
        if (!self) {
            return;
        }
        // No address at all counts as refusal, and one refused address spoils the whole name: two
        // admitted peers and one refused give false.
        bool admitted = info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
        for (const QHostAddress& peer : info.addresses()) {
            admitted = admitted && CatalogSecurity::isAdmittedLANPeer(peer.toString());
        }
        if (!admitted) {
            self->m_cache.insert(address, Entry { State::failed, {} });
            return;
        }
        self->fetch(address, source);
    });
}

void IconLoader::fetch(const QString& address, Source source)
{
    QUrl url(address, QUrl::StrictMode);
    QNetworkRequest request(url);
    if (source == Source::catalogHost) {
        request.setSslConfiguration(tlsConfiguration());
        // Tests route the catalog host to their local server, keeping the
        // name for the certificate check.
        if (const auto* hooks = platform::seam::hooks(); hooks && hooks->catalogHostPort > 0) {
            url.setPort(hooks->catalogHostPort);
            // The request holds its own copy of the URL, so the changed port has to be set again.
            request.setUrl(url);
        }
    }
    request.setTransferTimeout(15000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Counts requests sent from here; redirect hops within one request and refused addresses are
    // not counted.
    ++m_requests;
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::redirected, reply, [reply, source](const QUrl& target) {
        QUrl judged = target;
        if (source == Source::catalogHost) {
            if (const auto* hooks = platform::seam::hooks();
                hooks && hooks->catalogHostPort > 0 && judged.port() == hooks->catalogHostPort) {
                // Port -1 means no explicit port. With a test port of 8443, a hop to port 8443 is
                // judged as if it named none, like the original address.
                judged.setPort(-1);
            }
        }
        if (passesRule(judged, source)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length, so the received count is checked too.
        // Aborting still emits finished, and finish() then records the failure.
        if (received > kMaxBytes || total > kMaxBytes) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, address, reply] { finish(address, reply); });
}

void IconLoader::finish(const QString& address, QNetworkReply* reply)
{
    // Deferred because this runs inside the reply's own finished signal.
    reply->deleteLater();
    Entry entry { State::failed, {} };
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        // One byte past the limit is enough to tell: 1048576 bytes pass, while 1048577 mean the
        // body is too large.
        const QByteArray body = reply->read(kMaxBytes + 1);
        if (body.size() <= kMaxBytes) {
            QBuffer buffer;
            buffer.setData(body);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // Reads the size from the header before decoding, so a small file that unpacks to a
            // huge image is refused without allocating its pixels. 2048 by 2048 passes, 2049 by 10
            // does not.
            const QSize size = reader.size();
            if (size.isValid() && size.width() <= kMaxDimension && size.height() <= kMaxDimension) {
                QImage image;
                if (reader.read(&image) && !image.isNull()) {
                    entry = Entry { State::loaded, image };
                }
            }
        }
    }
    if (!m_cache.contains(address)) {
        return; // cleared meanwhile
    }
    m_cache.insert(address, entry);
    if (entry.state == State::loaded) {
        Q_EMIT iconReady(address);
    }
}
