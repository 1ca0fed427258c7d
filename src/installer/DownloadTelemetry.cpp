/*
 * Turns one progress sample into the short text a view shows, in English, Russian or Georgian.
 * Each public formatter picks the word table of the language, chooses a unit by fixed thresholds
 * and puts a number from std::to_chars before it, so the process locale plays no part.
 * formattedLine joins their results and decides which parts appear. The only data shared between
 * calls are constants, so the calls need no order.
 */
#include "installer/DownloadTelemetry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

struct UnitWords
{
    const char16_t* bytes;
    const char16_t* kilobytes;
    const char16_t* megabytes;
    const char16_t* gigabytes;
    const char16_t* bytesPerSecond;
    const char16_t* kilobytesPerSecond;
    const char16_t* megabytesPerSecond;
};

// The Georgian words are literals of their own, not derived from English.
const UnitWords& unitWords(AppLanguage lang)
{
    static const UnitWords en { u"B", u"KB", u"MB", u"GB", u"B/s", u"KB/s", u"MB/s" };
    static const UnitWords ru { u"Б", u"КБ", u"МБ", u"ГБ", u"Б/с", u"КБ/с", u"МБ/с" };
    static const UnitWords ka { u"ბ", u"კბ", u"მბ", u"გბ", u"ბ/წმ", u"კბ/წმ", u"მბ/წმ" };
    // The tables are static, so the returned reference stays valid after the call.
    return *L10nText::pick(lang, &en, &ru, &ka);
}

struct TimeWords
{
    // Each text goes right after its number.
    const char16_t* hoursThenMinutes;
    const char16_t* minutesEnd;
    const char16_t* minutesThenSeconds;
    const char16_t* secondsEnd;
};

const TimeWords& timeWords(AppLanguage lang)
{
    static const TimeWords en { u"h ", u"m", u"m ", u"s" };
    static const TimeWords ru { u" ч ", u" мин", u" мин ", u" с" };
    static const TimeWords ka { u" სთ ", u" წთ", u" წთ ", u" წმ" };
    return *L10nText::pick(lang, &en, &ru, &ka);
}

// printf's "%.<precision>f" with a full stop and no grouping, independent of
// the process locale.
QString fixed(double value, int precision)
{
    // Room for the largest double written out in full.
    char buffer[400];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // A number that does not fit leaves the buffer contents unspecified, so "0" is returned
    // instead of reading them.
    if (result.ec != std::errc()) {
        return QStringLiteral("0");
    }
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString integer(long long value)
{
    // A 64-bit value needs at most 19 digits and a sign, so this conversion cannot run out of
    // room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString withUnit(const QString& number, const char16_t* unit)
{
    return number + QLatin1Char(' ') + QString::fromUtf16(unit);
}

const QString kSeparator = QStringLiteral(" \u00B7 ");

} // namespace

QString DownloadTelemetry::formatBytes(std::int64_t bytes, AppLanguage lang)
{
    const UnitWords& words = unitWords(lang);
    // The unit is chosen from the exact count, before rounding: 999999 bytes stay in the kilobyte
    // branch and read "1000 KB", while 1000000 read "1.0 MB".
    if (bytes < 1000) {
        return withUnit(integer(bytes < 0 ? 0 : bytes), words.bytes);
    }
    const double n = double(bytes);
    if (bytes < 1000000) {
        return withUnit(fixed(n / 1000.0, 0), words.kilobytes);
    }
    if (bytes < 1000000000) {
        return withUnit(fixed(n / 1000000.0, 1), words.megabytes);
    }
    return withUnit(fixed(n / 1000000000.0, 2), words.gigabytes);
}

QString DownloadTelemetry::formatSpeed(double bytesPerSecond, AppLanguage lang)
{
    const UnitWords& words = unitWords(lang);
    if (bytesPerSecond >= 1000000.0) {
        return withUnit(fixed(bytesPerSecond / 1000000.0, 1), words.megabytesPerSecond);
    }
    if (bytesPerSecond >= 1000.0) {
        return withUnit(fixed(bytesPerSecond / 1000.0, 0), words.kilobytesPerSecond);
    }
    // Negative speeds (and NaN) read as 0, never as "-0".
    return withUnit(fixed(bytesPerSecond > 0 ? bytesPerSecond : 0.0, 0), words.bytesPerSecond);
}

QString DownloadTelemetry::formatETA(double seconds, AppLanguage lang)
{
    // The transport only estimates from real speeds; anything not finite or
    // beyond a lifetime is shown clamped rather than overflowing.
    constexpr double kLimit = 1e15;
    if (std::isnan(seconds)) {
        seconds = 0;
    }
    // Clamping has to come before the cast below, because converting a double outside the
    // integer's range is undefined. Infinity becomes 1e15 here.
    const double rounded = std::round(std::clamp(seconds, -kLimit, kLimit));
    const auto s = static_cast<long long>(rounded);
    const long long positive = s > 0 ? s : 0;
    const long long hours = positive / 3600;
    const long long minutes = (positive % 3600) / 60;
    const long long secs = positive % 60;
    const TimeWords& words = timeWords(lang);
    const QString tilde = QStringLiteral("~");
    // Seconds are dropped from an hour on: 3725 gives 3725 / 3600 = 1 and 125 / 60 = 2, so "~1h
    // 2m".
    if (s > 3599) {
        return tilde + integer(hours) + QString::fromUtf16(words.hoursThenMinutes) + integer(minutes)
            + QString::fromUtf16(words.minutesEnd);
    }
    // The tests use the rounded value, so 59.6 has already become 60 and reads "~1m 0s", not
    // "~60s".
    if (positive < 60) {
        return tilde + integer(secs) + QString::fromUtf16(words.secondsEnd);
    }
    return tilde + integer(minutes) + QString::fromUtf16(words.minutesThenSeconds) + integer(secs)
        + QString::fromUtf16(words.secondsEnd);
}

QString DownloadTelemetry::formattedLine(AppLanguage lang) const
{
    QString amounts = formatBytes(downloadedBytes, lang);
    if (totalBytes >= 1) {
        amounts += QStringLiteral(" / ") + formatBytes(totalBytes, lang);
    }
    // A paused line ends here, so a speed or estimate left in the sample is not shown.
    if (isPaused) {
        return L10nText::choose(lang, QStringLiteral("Paused"), QStringLiteral("Пауза")) + kSeparator
            + amounts;
    }
    QString line = amounts;
    // Speeds up to 100 bytes per second are left out, and so is NaN, which fails the comparison.
    if (bytesPerSecond > 100) {
        line += kSeparator + formatSpeed(bytesPerSecond, lang);
    }
    if (etaSeconds && totalBytes >= 1 && downloadedBytes < totalBytes) {
        line += kSeparator + formatETA(*etaSeconds, lang);
    }
    return line;
}
