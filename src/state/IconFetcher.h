#pragma once

// Card icons from the network: the bytes of each icon address, fetched off the
// main thread through the engine's request policy (the same address rules,
// TLS trust, redirect and peer checks as the catalog fetch). Decoding and the
// cache belong to the views; this unit only decides whether an address may be
// fetched and brings its bytes.
//
// An icon is fetched only from an address that passes the rule of the catalog
// source in use: https on the catalog host for the public and studio
// channels; the private-LAN rule (address and connected peer) for a studio LAN
// server; nothing at all over the network in the local-folder mode. The body
// is bounded while it arrives: past kMaxBytes the transfer ends, so a hostile
// address cannot make the program hold more than that.

#include "installer/InstallerEngine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

class IconFetcher : public QObject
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

    explicit IconFetcher(QObject* parent = nullptr);

    // The rule that applies to icons of a catalog source.
    static Source sourceFor(QuorChannel channel);
    // Whether `address` may be fetched for `source` (no network involved).
    static bool isAllowed(const QString& address, Source source);

    // Fetches `address` off the main thread; `done` runs on the main thread
    // with the body of a 200 answer within the bound, or an empty array for
    // anything refused or failed. Nothing runs when this object is gone by
    // then. A refused address makes no request.
    void fetch(const QString& address, Source source, std::function<void(QByteArray body)> done);

    // How many network requests were started (for tests).
    int requestCount() const { return m_requests.load(); }

private:
    std::atomic<int> m_requests { 0 };
};
