// Applies one delta patch to a staged copy of a bundle, nothing else, so the
// apply alone can be timed beside a plain copy of the bundle (bench/delta/run.sh).

#include "delta/DeltaEngine.h"

#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PATCH BASE.app STAGE.app BUNDLE_ID\n", argv[0]);
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[2]);
    try {
        DeltaEngine::applyDelta(QString::fromLocal8Bit(argv[1]), base, QString::fromLocal8Bit(argv[3]),
                                QString::fromLocal8Bit(argv[4]), QFileInfo(base).fileName(), nullptr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
