// Running an external tool and decoding what it printed.

#include "core/CatalogSecurity.h"
#include "platform/Process.h"

namespace CatalogSecurity {

namespace {

// A tool's output as UTF-8 that never fails: each ill-formed sequence becomes
// one U+FFFD per maximal subpart, the Unicode practice, so a multi-byte
// sequence cut short (inside the output or at its end) is one replacement
// character, while a byte that can start no sequence is one each. A leading
// byte-order mark is kept like any other character.
QString decodeToolOutput(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text;
    text.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            text.append(QLatin1Char(char(lead)));
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        // The range of the second byte; every later one is 0x80-0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            text.append(QChar(QChar::ReplacementCharacter));
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        bool whole = true;
        for (int k = 1; k < length; ++k, ++next) {
            if (next >= size || data[next] < low || data[next] > high) {
                whole = false;
                break;
            }
            code = (code << 6) | (data[next] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (whole) {
            text.append(QChar::fromUcs4(code));
        } else {
            text.append(QChar(QChar::ReplacementCharacter));
        }
        i = next;
    }
    return text;
}

} // namespace

ToolResult runTool(const QString& tool, const QStringList& args, const ProcessHandOver& onProcess)
{
    const platform::ProcessOutcome outcome = platform::runProcess(tool, args, QString(), onProcess);
    return ToolResult { outcome.status, decodeToolOutput(outcome.output) };
}

} // namespace CatalogSecurity
