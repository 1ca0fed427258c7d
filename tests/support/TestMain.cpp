#include "config/QuorBuildConfig.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

QString& rootStorage()
{
    static QString root;
    return root;
}

QString testRoot()
{
    return rootStorage();
}

QString homeDir()
{
    return rootStorage() + QStringLiteral("/home");
}

// The application object of a test process: a QCoreApplication, unless the
// test binary links a definition of its own (widget tests need a QApplication,
// and may prepare the process before it exists).
__attribute__((weak)) std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace testsupport

// Every test process gets its own HOME, TMPDIR and XDG folders, so nothing a
// test does reaches the real user's files, settings or audit log.
int main(int argc, char** argv)
{
    char pattern[] = "/tmp/quor-test-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) {
        return 99;
    }
    const QString base = QString::fromLocal8Bit(root);
    testsupport::rootStorage() = base;
    for (const char* sub : { "home", "tmp", "config", "data", "cache", "runtime", "SystemApplications" }) {
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    }
    ::setenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (base + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    ::chmod((base + QStringLiteral("/runtime")).toLocal8Bit().constData(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    auto& hooks = testsupport::hooks();
    hooks.extraCAFile = testsupport::fixturePath(QStringLiteral("dev-keys/tls-ca.pem"));
    hooks.systemApplicationsDir = base + QStringLiteral("/SystemApplications");

    const std::unique_ptr<QCoreApplication> app = testsupport::createTestApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(root), ec);
    return status;
}
