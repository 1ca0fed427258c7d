/*
 * Moves a fuzzing process into fresh folders of its own under /tmp, once per process, and aborts
 * when a checked property fails.
 */
#include "FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace fuzz {

void useOwnFolders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char pattern[] = "/tmp/quor-fuzz-XXXXXX";
        // mkdtemp fills in the X characters in place, so pattern must be a writable array; on
        // failure the process aborts rather than run on the real home folder.
        const char* root = ::mkdtemp(pattern);
        if (root == nullptr) {
            std::abort();
        }
        const QByteArray base(root);
        for (const char* sub : { "home", "tmp", "config", "data", "cache" }) {
            QDir().mkpath(QString::fromLocal8Bit(base + '/' + sub));
        }
        ::setenv("HOME", base + "/home", 1);
        ::setenv("TMPDIR", base + "/tmp", 1);
        ::setenv("XDG_CONFIG_HOME", base + "/config", 1);
        ::setenv("XDG_DATA_HOME", base + "/data", 1);
        ::setenv("XDG_CACHE_HOME", base + "/cache", 1);
    });
}

void broken(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

} // namespace fuzz
