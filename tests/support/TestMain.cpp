#include "config/QuorBuildConfig.h"
#include "core/Localization.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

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

__attribute__((weak)) bool testsAreOneStory()
{
    return false;
}

} // namespace testsupport

namespace {

// QSettings reads XDG_CONFIG_HOME once per process; a child process reads it
// afresh, so both must be pointed at the same folder.
void useSettingsFolder(const QString& base)
{
    for (const auto format : { QSettings::NativeFormat, QSettings::IniFormat }) {
        QSettings::setPath(format, QSettings::UserScope, base + QStringLiteral("/config"));
    }
}

// Makes the fresh folders of one test (or of the whole process) below `base`
// and points HOME, TMPDIR and the XDG variables at them. The settings and
// runtime folders are the process's alone: objects made once per process
// (the settings store, services on the private bus, the single-instance
// lock) keep using them, and so must the programs a test starts.
void enterFreshFolders(const QString& base, bool withProcessFolders)
{
    testsupport::rootStorage() = base;
    for (const char* sub : { "home", "tmp", "config", "data", "cache", "SystemApplications" }) {
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    }
    ::setenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
    ::setenv("TMPDIR", (base + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + QStringLiteral("/cache")).toLocal8Bit().constData(), 1);
    if (withProcessFolders) {
        ::setenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
        useSettingsFolder(base);
        QDir().mkpath(base + QStringLiteral("/runtime"));
        ::chmod((base + QStringLiteral("/runtime")).toLocal8Bit().constData(), 0700);
        ::setenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
    }
    testsupport::hooks().systemApplicationsDir = base + QStringLiteral("/SystemApplications");
}

std::map<std::string, std::string> environment()
{
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            values.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return values;
}

// A binary run whole behaves like one test per process: each test starts in
// folders of its own, and whatever it changed in the process (environment,
// working folder, umask, test hooks, interface language) is put back when it
// ends, so no test sees what an earlier one left behind.
class FreshProcessState : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshProcessState(QString base)
        : m_base(std::move(base))
    {
    }

    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_environment = environment();
        m_hooks = testsupport::hooks();
        m_root = testsupport::rootStorage();
        m_language = L10n::currentLanguage();
        char cwd[4096];
        m_cwd = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("/");
        m_umask = ::umask(022);
        ::umask(m_umask);
        enterFreshFolders(m_base + QStringLiteral("/test-") + QString::number(++m_count), false);
        // The settings folder stays the process's, so it starts empty instead.
        QDir config(m_base + QStringLiteral("/config"));
        config.removeRecursively();
        QDir().mkpath(config.path());
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (L10n::currentLanguage() != m_language) {
            L10n::shared().setLanguage(m_language);
        }
        const auto now = environment();
        for (const auto& [name, value] : now) {
            if (m_environment.count(name) == 0) {
                ::unsetenv(name.c_str());
            }
        }
        for (const auto& [name, value] : m_environment) {
            const auto found = now.find(name);
            if (found == now.end() || found->second != value) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        testsupport::hooks() = m_hooks;
        testsupport::rootStorage() = m_root;
        if (::chdir(m_cwd.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << m_cwd;
        }
        ::umask(m_umask);
    }

private:
    QString m_base;
    int m_count = 0;
    std::map<std::string, std::string> m_environment;
    platform::seam::Hooks m_hooks;
    QString m_root;
    AppLanguage m_language = AppLanguage::en;
    std::string m_cwd;
    mode_t m_umask = 022;
};

} // namespace

// Every test process gets its own HOME, TMPDIR and XDG folders, so nothing a
// test does reaches the real user's files, settings or audit log; every test
// in it gets fresh ones again (see FreshProcessState).
int main(int argc, char** argv)
{
    char pattern[] = "/tmp/quor-test-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) {
        return 99;
    }
    const QString base = QString::fromLocal8Bit(root);
    testsupport::hooks().extraCAFile = testsupport::fixturePath(QStringLiteral("dev-keys/tls-ca.pem"));
    enterFreshFolders(base, true);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    const std::unique_ptr<QCoreApplication> app = testsupport::createTestApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!testsupport::testsAreOneStory()) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessState(base));
    }
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(root), ec);
    return status;
}
