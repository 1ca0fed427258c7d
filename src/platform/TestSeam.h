#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace platform::seam {

// Hooks that only test binaries define. The product links a definition that
// returns nullptr, so no environment variable, setting or argument can reach
// any of these values in a shipped build.
struct Hooks
{
    // Route connections for the catalog host to 127.0.0.1:<port> (0 = off),
    // keeping the real host name for TLS verification.
    int catalogHostPort = 0;
    // An extra PEM bundle trusted for HTTPS in tests.
    QString extraCAFile;
    // Stands in for the system Applications folder.
    QString systemApplicationsDir;
    // Peer addresses the LAN peer check refuses although they are private or
    // loopback, so tests see that refusal on a real loopback connection.
    QStringList refusedLANPeers;
    // Asked by platform::moveIntoPlace before it moves anything: an errno
    // value other than 0 makes that move fail with it, nothing touched. For
    // the placement failures a test running as root cannot cause otherwise.
    std::function<int(const QString& from, const QString& to)> moveIntoPlaceFault;
    // Told of every step of a placement that changes the disk, before it is
    // taken, so a test can stop the process at exactly that point.
    std::function<void(const char* step)> placementStep;
};

// nullptr in the product.
const Hooks* hooks();

// Tells the placementStep hook, if any, that `step` is about to be taken.
inline void reached(const char* step)
{
    if (const Hooks* current = hooks(); current != nullptr && current->placementStep) {
        current->placementStep(step);
    }
}

} // namespace platform::seam
