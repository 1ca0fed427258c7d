// Prints the SHA-256 of one file the way sha256sum does, computed by
// CatalogSecurity::sha256Hex, so whole-process timings compare like for like.

#include "core/CatalogSecurity.h"

#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    try {
        const QString hex = CatalogSecurity::sha256Hex(path, [] { return false; });
        std::printf("%s  %s\n", hex.toLatin1().constData(), argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
