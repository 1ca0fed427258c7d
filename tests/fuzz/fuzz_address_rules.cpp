// The address rules, on addresses from a catalog, a settings field or a
// socket's peer.

#include "FuzzSupport.h"
#include "core/CatalogSecurity.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::useOwnFolders(); // refusals write audit lines
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QUrl url(text);
    try {
        CatalogSecurity::validateAllowedURL(text);
    } catch (const QuorError&) {
    }
    try {
        CatalogSecurity::validateAllowedURL(url);
    } catch (const QuorError&) {
    }
    try {
        CatalogSecurity::validatePrivateLANURL(text);
    } catch (const QuorError&) {
    }
    (void)CatalogSecurity::isPrivateIPv4(text);
    (void)CatalogSecurity::isAdmittedLANPeer(text);
    (void)CatalogSecurity::normalizedHost(url);
    return 0;
}
