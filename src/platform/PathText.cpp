/*
 * Turns arbitrary bytes into printable text and back with percent escapes. Both directions share
 * one test for plain bytes, so each byte string has exactly one accepted text.
 */
#include "platform/PathText.h"

namespace platform {

namespace {

bool isPlain(unsigned char c)
{
    return c > 0x20 && c < 0x7F && c != '%';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Lower-case digits are refused too: "%1f" does not decode, "%1F" does.
    return -1;
}

} // namespace

QByteArray encodePathText(const QByteArray& raw)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(raw.size());
    for (const char ch : raw) {
        // Unsigned, so that bytes from 0x80 up shift to a valid table index: 0xC3 gives 12 and 3,
        // hence "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isPlain(c)) {
            text.append(ch);
        } else {
            text.append('%').append(kHex[c >> 4]).append(kHex[c & 0xF]);
        }
    }
    return text;
}

std::optional<QByteArray> decodePathText(const QByteArray& text)
{
    QByteArray raw;
    raw.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!isPlain(c)) {
                return std::nullopt;
            }
            raw.append(char(c));
            continue;
        }
        // Both digits must exist: in "a%4" the escape starts at 1, and 1 + 2 reaches the size 3.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>((high << 4) | low);
        // Only the canonical form: a plain byte is never escaped.
        if (isPlain(byte)) {
            return std::nullopt;
        }
        raw.append(char(byte));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return raw;
}

} // namespace platform
