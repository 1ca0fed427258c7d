// Applies one delta patch to a staged copy of a bundle and, with --verify,
// runs the full bundle verification of the result, nothing else, so the
// delta update's own work can be timed beside a plain copy of the bundle
// (bench/delta/run.sh). The staged copy is left for the caller to remove.

#include "core/CatalogSecurity.h"
#include "delta/DeltaEngine.h"

#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    const bool verify = argc == 6 && std::strcmp(argv[5], "--verify") == 0;
    if (argc != 5 && !verify) {
        std::fprintf(stderr, "usage: %s PATCH BASE.app STAGE.app BUNDLE_ID [--verify]\n", argv[0]);
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[2]);
    const QString stage = QString::fromLocal8Bit(argv[3]);
    const QString bundleID = QString::fromLocal8Bit(argv[4]);
    try {
        DeltaEngine::applyDelta(QString::fromLocal8Bit(argv[1]), base, stage, bundleID,
                                QFileInfo(base).fileName(), nullptr);
        if (verify) {
            CatalogSecurity::verifyAppBundle(stage, bundleID);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
