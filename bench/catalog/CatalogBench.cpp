// The catalog check in process: a 100-entry catalog with every field filled
// (about 165 KB), signed with the development key, checked the way every
// source checks it (signature over the exact bytes, decode, team), and the
// decode alone. Prints the median time per check over alternated rounds.
//
//   quor_bench_catalog [entries] [rounds]

#include "config/QuorBuildConfig.h"
#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"

#include <QFile>
#include <QJsonDocument>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// About `length` characters of repeated `seed`, cut at a character boundary.
QByteArray text(const char* seed, int length)
{
    // Lengths are counted in UTF-16 units, not bytes, so 75 units of the Cyrillic seed come to
    // well over 75 bytes once encoded. The seed must not be empty, or the loop would never end.
    QString out;
    while (out.size() < length) {
        out += QString::fromUtf8(seed);
    }
    out.truncate(length);
    return out.toUtf8();
}

// Plain concatenation with no JSON escaping, so a text added here must hold no double quote,
// backslash or line break. With zero entries the loop is skipped and the result is still valid
// JSON with an empty apps array.
QByteArray catalog(int entries)
{
    QByteArray json = "{\"schemaVersion\":1,\"generatedAt\":\"2026-12-20T10:00:00Z\",\"teamID\":\"";
    json += quor::build::kTeamID;
    json += "\",\"channel\":\"public\",\"apps\":[";
    const QByteArray en = text("Dialogue timing and loop markers for dubbing sessions. ", 100);
    const QByteArray ru = text("Тайминг реплик и метки петель для сессий дубляжа. ", 75);
    const QByteArray ka = text("დიალოგის დრო და მარყუჟის ნიშნები. ", 50);
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The comma goes before each entry except the first, because JSON allows none after the
        // last.
        if (i > 0) {
            json += ',';
        }
        // Only the number differs between entries: entry 7 gets id tool7 and version 2.4.7. The
        // two digests are merely well formed, a 16-character seed repeated four times to make 64
        // hex digits; this program fetches no package to compare them with.
        json += "{\"id\":\"tool" + n + "\",\"name\":\"Tool " + n + "\",\"bundleID\":\"com.zarvelline.tool" + n
            + "\",\"appBundleName\":\"Tool" + n + ".app\",\"version\":\"2.4." + n
            + "\",\"minMacOS\":\"26.0\",\"status\":\"available\",\"summaryEN\":\"" + en
            + "\",\"summaryRU\":\"" + ru + "\",\"summaryKA\":\"" + ka + "\",\"changelogEN\":\"" + en
            + "\",\"changelogRU\":\"" + ru + "\",\"changelogKA\":\"" + ka
            + "\",\"iconURL\":\"https://localhost/icons/tool" + n
            + ".png\",\"pageURL\":\"https://localhost/tools/tool" + n
            + "\",\"downloadURL\":\"https://localhost/packages/Tool" + n
            + "-2.4.zip\",\"downloadType\":\"zip\",\"sha256\":\"" + text("0123456789abcdef", 64)
            + "\",\"sizeBytes\":524288000,\"updateZipURL\":\"https://localhost/packages/Tool" + n
            + "-2.3-to-2.4.delta.zip\",\"updateSha256\":\"" + text("fedcba9876543210", 64)
            + "\",\"updateSizeBytes\":10485760,\"updateMinVersion\":\"2.3\",\"requireNotarized\":true,"
              "\"externalRequirementEN\":\""
            + text("Needs the studio's shared casting folder. ", 40) + "\",\"externalRequirementRU\":\""
            + text("Нужна общая папка кастинга студии. ", 30) + "\",\"externalRequirementKA\":\""
            + text("საჭიროა სტუდიის საერთო საქაღალდე. ", 25) + "\"}";
    }
    json += "]}";
    return json;
}

// Times a batch of perRound calls between two clock readings and divides, so the cost of reading
// the clock is spread over the batch. rounds must be at least 1, since the middle element is read
// without a check. main passes 1 and 50, which makes each result the mean of 50 calls; the median
// over rounds is taken in main.
template<typename F> double medianMicroseconds(F&& f, int rounds, int perRound)
{
    std::vector<double> figures;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i) {
            f();
        }
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        figures.push_back(elapsed.count() / perRound);
    }
    std::sort(figures.begin(), figures.end());
    // With an even count this is the upper of the two middle values: four figures give index 2.
    return figures[figures.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100;
    // The default is odd, so the median is a true middle: index 10 of 21, with ten figures on
    // either side.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    QFile keyFile(QStringLiteral(QUOR_BENCH_DEV_KEYS "/catalog.key"));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the development catalog key\n");
        return 1;
    }
    // The key file holds Base64 text. Surrounding white space, such as a final newline, is trimmed
    // first because it is not part of the encoding.
    const QByteArray key = Base64::decodeStrict(keyFile.readAll().trimmed()).value_or(QByteArray());
    const QByteArray bytes = catalog(entries);
    // The signature covers exactly the bytes that are checked below, so any change to them after
    // this line would make every check fail. It is Base64 text with a final newline.
    const QByteArray signature = CatalogSecurity::ed25519Sign(key, bytes).toBase64() + '\n';

    // Alternate the two measurements so that both see the same machine.
    std::vector<double> checks;
    std::vector<double> decodes;
    std::vector<double> qtParses;
    for (int r = 0; r < rounds; ++r) {
        checks.push_back(medianMicroseconds(
            [&] {
                const auto outcome = CatalogSecurity::verifyCatalog(bytes, signature);
                // A rejected catalog may return early and look fast, so anything but a decoded
                // manifest ends the run instead of being timed.
                if (!std::holds_alternative<CatalogManifest>(outcome)) {
                    std::abort();
                }
            },
            1, 50));
        decodes.push_back(medianMicroseconds([&] { (void)CatalogManifest::decode(bytes); }, 1, 50));
        qtParses.push_back(medianMicroseconds([&] { (void)QJsonDocument::fromJson(bytes); }, 1, 50));
    }
    // Sorting serves the median and also puts the minimum first and the maximum last. Both
    // extremes are means of 50 calls, not single calls.
    std::sort(checks.begin(), checks.end());
    std::sort(decodes.begin(), decodes.end());
    std::sort(qtParses.begin(), qtParses.end());
    std::printf("catalog: %d entries, %lld bytes\n", entries, (long long)bytes.size());
    std::printf("check (signature + decode + team): median %.1f us (min %.1f, max %.1f)\n",
                checks[checks.size() / 2], checks.front(), checks.back());
    std::printf("decode alone:                      median %.1f us (min %.1f, max %.1f)\n",
                decodes[decodes.size() / 2], decodes.front(), decodes.back());
    std::printf("for comparison, QJsonDocument parse:  median %.1f us (min %.1f, max %.1f)\n",
                qtParses[qtParses.size() / 2], qtParses.front(), qtParses.back());
    return 0;
}
