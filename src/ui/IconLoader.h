#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Card icons, loaded asynchronously into one cache shared by every card and
// keyed by address, so a rebuilt list or a second card with the same icon
// never fetches it again.
//
// An icon is fetched only from an address that passes the rule of the catalog
// source in use: https on the catalog host for the public and studio
// channels; the private-LAN rule (address and connected peer) for a studio
// LAN server; nothing at all over the network in the local-folder mode. Every
// redirect hop must pass the same rule. The body is capped and decoded with a
// bound on the image size; anything refused or failed leaves the placeholder.
class IconLoader : public QObject
{
    Q_OBJECT

public:
    enum class Source
    {
        catalogHost, // public and studio channels
        privateLAN, // studio LAN server
        none, // local folder: no network
    };

    // Bodies above this size are cut off and the icon fails.
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    // Images whose header names a larger size are not decoded.
    static constexpr int kMaxDimension = 2048;

    static IconLoader& shared();

    // Whether `address` may be fetched for `source` (no network involved).
    static bool isAllowed(const QString& address, Source source);

    // The cached image for the address, or a null image. A first call for an
    // address that passes the rule starts the load; iconReady follows when it
    // succeeds.
    QImage image(const QString& address, Source source);

    // How many network requests were started (for tests).
    int requestCount() const { return m_requests; }
    // Forgets every cached icon and failure.
    void clear();

Q_SIGNALS:
    void iconReady(const QString& address);

private:
    explicit IconLoader(QObject* parent = nullptr);
    void start(const QString& address, Source source);
    void fetch(const QString& address, Source source);
    void finish(const QString& address, QNetworkReply* reply);

    enum class State
    {
        loading,
        loaded,
        failed,
    };
    struct Entry
    {
        State state = State::loading;
        QImage image;
    };

    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, Entry> m_cache;
    int m_requests = 0;
};
