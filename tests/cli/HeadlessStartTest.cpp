// The executable started where there is no desktop at all (a terminal over
// SSH, a build machine): the portal cannot show a window, so it says so and
// names the command-line modes instead of letting the window system abort.
#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using testsupport::runPortal;

namespace {

// Takes the display variables away for one test and puts them back after.
class WithoutDisplay
{
public:
    WithoutDisplay()
    {
        for (const char* name : kNames) {
            m_saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
    }
    ~WithoutDisplay()
    {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (m_saved[i]) {
                qputenv(kNames[i], *m_saved[i]);
            }
        }
    }

private:
    static constexpr const char* kNames[] = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };
    std::vector<std::optional<QByteArray>> m_saved;
};

} // namespace

TEST(HeadlessStart, thePortalSaysItNeedsADesktopAndListsTheCommandLineModes)
{
    const WithoutDisplay headless;
    const QStringList starts[] = {
        { QStringLiteral("--help") },
        {},
        { QStringLiteral("--unknown-flag"), QStringLiteral("value") },
    };
    for (const QStringList& args : starts) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const auto result = runPortal(args);
        EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
        const QString message = QString::fromUtf8(result.err);
        EXPECT_TRUE(message.contains(QStringLiteral("needs a desktop session"))) << message.toStdString();
        for (const char* mode :
             { "--version", "--sign-catalog", "--verify-catalog", "--make-delta", "--test-delta" }) {
            EXPECT_TRUE(message.contains(QStringLiteral("ZarvellineQuor ") + QLatin1String(mode)))
                << mode << " is not listed";
        }
        EXPECT_FALSE(message.contains(QStringLiteral("could not connect to display")));
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }

    // The command-line modes need no display and keep their contract: one
    // line on stdout, nothing on stderr.
    const auto version = runPortal({ QStringLiteral("--version") });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.outLine().startsWith(QStringLiteral("Zarvelline Quor ")));
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
    const auto usage = runPortal({ QStringLiteral("--verify-catalog") });
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.outLine(),
              QStringLiteral("Usage: ZarvellineQuor --verify-catalog <url_or_path> [--sig <url_or_path>]"));
    EXPECT_TRUE(usage.err.isEmpty()) << usage.err.toStdString();
}
