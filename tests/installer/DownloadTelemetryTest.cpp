// Download telemetry: the formatting of sizes, speeds, time left and the whole
// line in the three languages, and the sampling rules of the transport with a
// clock the test drives.

#include "core/LocalizationKA.h"
#include "installer/InstallerEngineDownload.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace {

// The expected texts are UTF-8 literals, which is the encoding toStdString gives. A std::string
// also compares with a const char* by content, and a mismatch prints as readable text.
std::string text(const QString& value)
{
    return value.toStdString();
}

// Builds the sample a test expects. The fraction is derived the way the transport reports it: done
// over total, or 0 when the total is zero or negative, so there is no division by an unknown size.
// For example 1000 of 10000000 gives 0.0001.
DownloadTelemetry running(std::int64_t done, std::int64_t total, double speed, std::optional<double> eta)
{
    DownloadTelemetry t;
    t.fraction = total > 0 ? double(done) / double(total) : 0;
    t.downloadedBytes = done;
    t.totalBytes = total;
    t.bytesPerSecond = speed;
    t.etaSeconds = eta;
    return t;
}

// Keeps the byte counts and the fraction of a running sample but carries speed 0 and no estimate,
// which is how a pause is reported.
DownloadTelemetry paused(std::int64_t done, std::int64_t total)
{
    DownloadTelemetry t = running(done, total, 0, std::nullopt);
    t.isPaused = true;
    return t;
}

TEST(DownloadTelemetryFormat, bytesUseDecimalUnitsAndRowPrecision)
{
    struct Case
    {
        std::int64_t bytes;
        const char* en;
    };
    // The unit is picked from the exact count before any rounding, so 999999 stays in KB and
    // rounds to "1000 KB" instead of becoming "1.0 MB". Bytes and KB show no decimals, MB one and
    // GB two: 2147483648 / 10^9 is 2.147, shown as 2.15. Negative counts clamp to 0, including the
    // int64 minimum, which has no positive counterpart to negate to.
    const std::vector<Case> cases {
        { 0, "0 B" },
        { 512, "512 B" },
        { 999, "999 B" },
        { -5, "0 B" },
        { std::numeric_limits<std::int64_t>::min(), "0 B" },
        { 1000, "1 KB" },
        { 15360, "15 KB" },
        { 999999, "1000 KB" },
        { 1000000, "1.0 MB" },
        { 48234496, "48.2 MB" },
        { 999999999, "1000.0 MB" },
        { 1000000000, "1.00 GB" },
        { 2147483648, "2.15 GB" },
        { std::numeric_limits<std::int64_t>::max(), "9223372036.85 GB" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(DownloadTelemetry::formatBytes(c.bytes, AppLanguage::en)), c.en) << c.bytes;
    }
}

TEST(DownloadTelemetryFormat, unitWordsOfEachLanguage)
{
    struct Case
    {
        AppLanguage lang;
        std::int64_t bytes;
        const char* expected;
    };
    // The same four counts run through both languages, one for each unit. The decimal mark stays a
    // full stop in Russian and Georgian too, so only the unit word may differ from the English
    // text.
    const std::vector<Case> cases {
        { AppLanguage::ru, 512, "512 Б" },        { AppLanguage::ru, 15360, "15 КБ" },
        { AppLanguage::ru, 48234496, "48.2 МБ" }, { AppLanguage::ru, 2147483648, "2.15 ГБ" },
        { AppLanguage::ka, 512, "512 ბ" },        { AppLanguage::ka, 15360, "15 კბ" },
        { AppLanguage::ka, 48234496, "48.2 მბ" }, { AppLanguage::ka, 2147483648, "2.15 გბ" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(DownloadTelemetry::formatBytes(c.bytes, c.lang)), c.expected) << c.bytes;
    }
}

TEST(DownloadTelemetryFormat, speedRows)
{
    struct Case
    {
        double speed;
        AppLanguage lang;
        const char* expected;
    };
    // As with sizes, the unit is chosen before rounding: 999.6 is below 1000, so it reads "1000
    // B/s", while 1000 itself reads "1 KB/s". The -0.2 row makes sure that a small negative speed
    // does not print as "-0", and NaN, which fails every comparison, must still come out as 0.
    const std::vector<Case> cases {
        { 0, AppLanguage::en, "0 B/s" },
        { 100, AppLanguage::en, "100 B/s" },
        { 999.4, AppLanguage::en, "999 B/s" },
        { 999.6, AppLanguage::en, "1000 B/s" },
        { 1000, AppLanguage::en, "1 KB/s" },
        { 999999, AppLanguage::en, "1000 KB/s" },
        { 1000000, AppLanguage::en, "1.0 MB/s" },
        { 2400000, AppLanguage::en, "2.4 MB/s" },
        { -3, AppLanguage::en, "0 B/s" },
        { -0.2, AppLanguage::en, "0 B/s" },
        { std::nan(""), AppLanguage::en, "0 B/s" },
        { 512, AppLanguage::ru, "512 Б/с" },
        { 15000, AppLanguage::ru, "15 КБ/с" },
        { 2400000, AppLanguage::ru, "2.4 МБ/с" },
        { 512, AppLanguage::ka, "512 ბ/წმ" },
        { 15000, AppLanguage::ka, "15 კბ/წმ" },
        { 2400000, AppLanguage::ka, "2.4 მბ/წმ" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(DownloadTelemetry::formatSpeed(c.speed, c.lang)), c.expected) << c.speed;
    }
}

TEST(DownloadTelemetryFormat, timeLeftRoundsAndPicksItsForm)
{
    struct Case
    {
        double seconds;
        AppLanguage lang;
        const char* expected;
    };
    // The value is rounded to whole seconds first and the form is picked from the result. So 59.5
    // becomes 60 and reads "~1m 0s", never "~60s", and 3599.5 becomes 3600 and reads "~1h 0m".
    // From one hour on the seconds are dropped: 3725 is 1 h 2 min 5 s. Hours do not roll over into
    // days, so 90061 reads 25 h.
    const std::vector<Case> cases {
        { 42.4, AppLanguage::en, "~42s" },
        { 0, AppLanguage::en, "~0s" },
        { -7, AppLanguage::en, "~0s" },
        { 59.4, AppLanguage::en, "~59s" },
        { 59.5, AppLanguage::en, "~1m 0s" },
        { 75, AppLanguage::en, "~1m 15s" },
        { 3599.4, AppLanguage::en, "~59m 59s" },
        { 3599.5, AppLanguage::en, "~1h 0m" },
        { 3725, AppLanguage::en, "~1h 2m" },
        { 90061, AppLanguage::en, "~25h 1m" },
        { 3725, AppLanguage::ru, "~1 ч 2 мин" },
        { 75, AppLanguage::ru, "~1 мин 15 с" },
        { 42.4, AppLanguage::ru, "~42 с" },
        { 3725, AppLanguage::ka, "~1 სთ 2 წთ" },
        { 125, AppLanguage::ka, "~2 წთ 5 წმ" },
        { 42.4, AppLanguage::ka, "~42 წმ" },
        // Not produced by the transport; shown clamped instead of overflowing.
        { std::nan(""), AppLanguage::en, "~0s" },
        { -std::numeric_limits<double>::infinity(), AppLanguage::en, "~0s" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(DownloadTelemetry::formatETA(c.seconds, c.lang)), c.expected) << c.seconds;
    }
    // Infinity has to be capped before it is turned into an integer, as that conversion is
    // undefined for values out of range. The expected text is what 10^15 seconds comes to:
    // 277777777777 h, 46 min and a dropped rest of 40 s.
    EXPECT_EQ(text(DownloadTelemetry::formatETA(std::numeric_limits<double>::infinity(), AppLanguage::en)),
              "~277777777777h 46m");
}

TEST(DownloadTelemetryFormat, lineJoinsOnlyThePiecesThatApply)
{
    struct Case
    {
        const char* what;
        DownloadTelemetry sample;
        AppLanguage lang;
        const char* expected;
    };
    // Each piece has its own condition. The total shows only when it is above 0, the speed only
    // when strictly above 100 B/s, and the estimate only with a known total that is not yet
    // reached. The speed and the estimate do not depend on each other, so 80 B/s hides the speed
    // but keeps "~9s". The 100.5 row passes the limit and still prints as 100.
    const std::vector<Case> cases {
        { "running", running(12300000, 48234496, 2400000, 15.2), AppLanguage::en,
          "12.3 MB / 48.2 MB · 2.4 MB/s · ~15s" },
        { "paused", paused(12300000, 48234496), AppLanguage::en, "Paused · 12.3 MB / 48.2 MB" },
        { "paused keeps no speed",
          [] {
              // paused() already clears the speed and the estimate, so both are set again here to
              // prove that the line leaves them out because of the paused flag and not because
              // they are empty.
              DownloadTelemetry t = paused(12300000, 48234496);
              t.bytesPerSecond = 5000;
              t.etaSeconds = 4;
              return t;
          }(),
          AppLanguage::en, "Paused · 12.3 MB / 48.2 MB" },
        { "first sample", running(0, 48234496, 0, std::nullopt), AppLanguage::en, "0 B / 48.2 MB" },
        { "no size, slow", running(3100000, 0, 100, std::nullopt), AppLanguage::en, "3.1 MB" },
        { "no size, estimate ignored", running(3100000, -1, 50, 12), AppLanguage::en, "3.1 MB" },
        { "speed of exactly 100", running(500, 1000, 100, std::nullopt), AppLanguage::en, "500 B / 1 KB" },
        { "speed just above 100", running(500, 1000, 100.5, std::nullopt), AppLanguage::en,
          "500 B / 1 KB · 100 B/s" },
        { "estimate at the end", running(48234496, 48234496, 2400000, 3), AppLanguage::en,
          "48.2 MB / 48.2 MB · 2.4 MB/s" },
        { "estimate without speed piece", running(1000, 5000, 80, 9), AppLanguage::en, "1 KB / 5 KB · ~9s" },
        { "russian", running(12300000, 48234496, 2400000, 15.2), AppLanguage::ru,
          "12.3 МБ / 48.2 МБ · 2.4 МБ/с · ~15 с" },
        { "russian paused", paused(12300000, 48234496), AppLanguage::ru, "Пауза · 12.3 МБ / 48.2 МБ" },
        { "georgian", running(12300000, 48234496, 2400000, 125), AppLanguage::ka,
          "12.3 მბ / 48.2 მბ · 2.4 მბ/წმ · ~2 წთ 5 წმ" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(c.sample.formattedLine(c.lang)), c.expected) << c.what;
    }
    // The Georgian paused word is the derived one; the units stay literal.
    EXPECT_EQ(paused(12300000, 48234496).formattedLine(AppLanguage::ka),
              LocalizationKA::translate(QStringLiteral("Paused")) + QStringLiteral(" · 12.3 მბ / 48.2 მბ"));
}

TEST(DownloadTelemetryFormat, equalityComparesEveryField)
{
    // Each check below starts from a copy of this sample and changes one field, so an unequal
    // result can only come from that field.
    const DownloadTelemetry base = running(10, 100, 5, 3.0);
    EXPECT_EQ(base, running(10, 100, 5, 3.0));
    DownloadTelemetry other = base;
    other.etaSeconds.reset();
    EXPECT_FALSE(base == other);
    EXPECT_EQ(running(10, 100, 5, std::nullopt), running(10, 100, 5, std::nullopt));
    other = base;
    other.isPaused = true;
    EXPECT_FALSE(base == other);
    other = base;
    other.totalBytes = 101;
    EXPECT_FALSE(base == other);
    DownloadTelemetry notANumber = base;
    notANumber.bytesPerSecond = std::nan("");
    // NaN is unequal to itself, so a sample holding one differs even from the same object. This
    // pins a comparison by value, without a shortcut for identical addresses or bytes.
    EXPECT_FALSE(notANumber == notANumber);
    notANumber = base;
    notANumber.etaSeconds = std::nan("");
    EXPECT_FALSE(notANumber == notANumber);
}

// Under a comma-decimal process locale (as Qt sets it from the environment),
// every number still reads with a full stop and without grouping.
TEST(DownloadTelemetryFormat, numbersIgnoreACommaDecimalLocale)
{
    // setlocale returns null when the locale is not installed. Stopping here keeps the test from
    // passing under a locale that writes full stops anyway.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "run scripts/setup to generate de_DE.UTF-8";
    // The C locale, the C++ global locale and Qt's default locale are separate settings, and each
    // can affect a different way of formatting a number. All three are switched so that none can
    // hide a dependence on the others.
    std::locale::global(std::locale("de_DE.UTF-8"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[32];
    // Proves that the C library now writes a decimal comma. Without this the checks below could
    // pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale is not in effect";

    EXPECT_EQ(text(DownloadTelemetry::formatBytes(48234496, AppLanguage::en)), "48.2 MB");
    EXPECT_EQ(text(DownloadTelemetry::formatBytes(2147483648, AppLanguage::ru)), "2.15 ГБ");
    EXPECT_EQ(text(DownloadTelemetry::formatBytes(999999, AppLanguage::en)), "1000 KB");
    EXPECT_EQ(text(DownloadTelemetry::formatSpeed(2400000, AppLanguage::ka)), "2.4 მბ/წმ");
    EXPECT_EQ(text(DownloadTelemetry::formatETA(3725, AppLanguage::en)), "~1h 2m");
    // 5000 s is 1 h 23 min 20 s, and 9876543210 bytes round up to 9.88 GB. The counts are large
    // enough that digit grouping would show as well.
    EXPECT_EQ(text(running(1234567890, 9876543210, 1500000, 5000).formattedLine(AppLanguage::en)),
              "1.23 GB / 9.88 GB · 1.5 MB/s · ~1h 23m");
    // The inputs give one recognisable number for each piece: 12345678 reads 12.3, 98765432 reads
    // 98.8 and 1234567 reads 1.2. A comma anywhere in the line would be either a decimal mark or a
    // group separator.
    for (const AppLanguage lang : AppLanguages::allCases) {
        const QString line = running(12345678, 98765432, 1234567, 61).formattedLine(lang);
        EXPECT_FALSE(line.contains(QLatin1Char(','))) << text(line);
        EXPECT_TRUE(line.contains(QStringLiteral("12.3"))) << text(line);
        EXPECT_TRUE(line.contains(QStringLiteral("98.8"))) << text(line);
        EXPECT_TRUE(line.contains(QStringLiteral("1.2"))) << text(line);
    }
    // The C and C++ locales belong to the whole process, so they are put back for the tests that
    // run after this one.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

// ---- Sampling with a driven clock -------------------------------------------

class DrivenSampling : public ::testing::Test
{
protected:
    using TimePoint = std::chrono::steady_clock::time_point;

    std::shared_ptr<QuorDownloadDelegate> make(std::int64_t expectedTotal)
    {
        return QuorDownloadDelegate::create(
            QStringLiteral("/nonexistent/never-written"),
            DownloadRequest { QUrl(QStringLiteral("http://127.0.0.1:9/x")), {} }, expectedTotal, controller,
            [this](const DownloadTelemetry& t) { samples.push_back(t); }, [this] { return now; });
    }

    void advance(double seconds)
    {
        // The cast is needed because fractional seconds do not convert implicitly to the clock's
        // integer ticks. It cuts off anything below one tick.
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }

    // Starting well away from the clock's zero keeps the driven time distinct from a
    // default-constructed time point.
    TimePoint now = TimePoint(std::chrono::hours(1000));
    std::shared_ptr<QuorJobController> controller = std::make_shared<QuorJobController>();
    std::vector<DownloadTelemetry> samples;
};

TEST_F(DrivenSampling, firstCallbackAlwaysSamplesThenAtMostFourTimesASecond)
{
    auto delegate = make(10000000);
    advance(0.005);
    delegate->didWriteData(1000, 10000000);
    ASSERT_EQ(samples.size(), 1u);
    // Too soon for a speed measure: the speed stays 0 and there is no estimate.
    EXPECT_EQ(samples[0], running(1000, 10000000, 0, std::nullopt));
    EXPECT_DOUBLE_EQ(samples[0].fraction, 0.0001);

    // Callbacks 0.1 s apart: a sample at 0.3 s, the next at 0.6 s.
    const std::vector<std::int64_t> written { 31000, 61000, 91000, 121000, 151000, 181000 };
    for (const std::int64_t bytes : written) {
        advance(0.1);
        delegate->didWriteData(bytes, 10000000);
    }
    // Six callbacks give only two more samples. Those at 0.1 s and 0.2 s after the last sample
    // come too early, the one at 0.3 s is past the 0.25 s spacing, and then the count starts
    // again.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].downloadedBytes, 91000);
    EXPECT_EQ(samples[2].downloadedBytes, 181000);

    // The first measure is taken as it is: 90000 bytes over 0.3 s.
    EXPECT_NEAR(samples[1].bytesPerSecond, 300000, 1e-6);
    ASSERT_TRUE(samples[1].etaSeconds.has_value());
    // The estimate is the bytes left over the smoothed speed: 9909000 / 300000, about 33 s.
    EXPECT_NEAR(*samples[1].etaSeconds, (10000000.0 - 91000) / 300000, 1e-9);
    // Then 0.28 of the newest measure and 0.72 of the running value.
    EXPECT_NEAR(samples[2].bytesPerSecond, 0.28 * 300000 + 0.72 * 300000, 1e-6);

    advance(0.5);
    delegate->didWriteData(281000, 10000000); // 100000 bytes over 0.5 s = 200000 B/s
    ASSERT_EQ(samples.size(), 4u);
    // Comes to 56000 + 216000 = 272000 B/s, so a drop of 100000 in the measured speed moves the
    // shown one by 28000.
    EXPECT_NEAR(samples[3].bytesPerSecond, 0.28 * 200000 + 0.72 * 300000, 1e-6);
}

TEST_F(DrivenSampling, slowSpeedsAndAFinishedCountGiveNoEstimate)
{
    auto delegate = make(100000);
    // The first measure runs from the delegate's creation, so 1024 bytes after one second is
    // exactly 1024 B/s. The limit is strict: an estimate needs a speed above it.
    advance(1);
    delegate->didWriteData(1024, 100000); // 1024 B/s: no estimate
    advance(1);
    delegate->didWriteData(2048, 100000); // still 1024 B/s
    advance(1);
    // The blend is 574 + 737.28 = 1311.28 B/s, the first value above the limit, so this sample
    // carries an estimate.
    delegate->didWriteData(4098, 100000); // 0.28 * 2050 + 0.72 * 1024 > 1024
    advance(1);
    delegate->didWriteData(100000, 100000); // reached the total
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_FALSE(samples[0].etaSeconds.has_value());
    EXPECT_FALSE(samples[1].etaSeconds.has_value());
    EXPECT_NEAR(samples[1].bytesPerSecond, 1024, 1e-9);
    EXPECT_TRUE(samples[2].etaSeconds.has_value());
    EXPECT_FALSE(samples[3].etaSeconds.has_value());
    EXPECT_DOUBLE_EQ(samples[3].fraction, 1.0);
}

TEST_F(DrivenSampling, aStallKeepsTheSmoothedSpeed)
{
    auto delegate = make(1000000);
    advance(1);
    delegate->didWriteData(100000, 1000000);
    advance(1);
    delegate->didWriteData(100000, 1000000); // nothing new: no measure above 0
    ASSERT_EQ(samples.size(), 2u);
    // If the zero were blended in, the speed would fall to 72000. It is skipped instead, so the
    // estimate also stays, at 900000 / 100000 = 9 s.
    EXPECT_NEAR(samples[1].bytesPerSecond, 100000, 1e-9);
    EXPECT_TRUE(samples[1].etaSeconds.has_value());
}

TEST_F(DrivenSampling, totalInUseFollowsTheServerElseTheLargestSeen)
{
    auto delegate = make(5000);
    struct Step
    {
        std::int64_t written;
        std::int64_t announced;
        std::int64_t totalShown;
        double fraction;
    };
    // An announced length of 0 counts as no length, just like -1. In the last step 9000 / 8000
    // would be 1.125, so the fraction is capped, while the total stays at 8000 and is not raised
    // to the bytes received.
    const std::vector<Step> steps {
        { 1000, -1, 5000, 0.2 }, // no length: the catalog size
        { 2000, 8000, 8000, 0.25 }, // the server's own total wins
        { 4000, -1, 8000, 0.5 }, // the larger total seen before
        { 9000, 0, 8000, 1.0 }, // more than the total: capped at 1
    };
    for (const Step& step : steps) {
        // 0.3 s is above the minimum spacing, so each step gives one sample and the two lists can
        // be compared by index.
        advance(0.3);
        delegate->didWriteData(step.written, step.announced);
    }
    ASSERT_EQ(samples.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(samples[i].totalBytes, steps[i].totalShown) << i;
        EXPECT_DOUBLE_EQ(samples[i].fraction, steps[i].fraction) << i;
        EXPECT_FALSE(samples[i].isPaused);
    }
}

TEST_F(DrivenSampling, unknownSizeMeansFractionZero)
{
    auto delegate = make(0);
    advance(0.3);
    // Neither side knows the size here. The unknown length must show as total 0, not as -1, and
    // the estimate stays empty although the speed can be measured.
    delegate->didWriteData(3100000, -1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].totalBytes, 0);
    EXPECT_EQ(samples[0].fraction, 0.0);
    EXPECT_FALSE(samples[0].etaSeconds.has_value());
}

TEST_F(DrivenSampling, pausedOrCancelledJobsGetNoSamples)
{
    auto delegate = make(5000);
    controller->pause();
    // A full second passes before each callback, and a first callback is sampled in any case, so
    // the missing samples can only come from the state of the job.
    advance(1);
    delegate->didWriteData(1000, 5000);
    EXPECT_TRUE(samples.empty());
    // Resuming before the cancel takes the pause away, so the second half tests the cancelled
    // state alone.
    controller->resume();
    controller->cancel();
    advance(1);
    delegate->didWriteData(2000, 5000);
    EXPECT_TRUE(samples.empty());
}

} // namespace
