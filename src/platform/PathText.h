#pragma once

#include <QByteArray>
#include <optional>

namespace platform {

// A file name or path (any bytes but NUL) as one printable token: bytes outside
// "!".."~" and "%" itself become "%XX" (upper-case hex). The same name always
// gives the same text, so records that hold it stay deterministic.
QByteArray encodePathText(const QByteArray& raw);
// The inverse; nullopt for a malformed escape or a byte that must have been
// escaped.
std::optional<QByteArray> decodePathText(const QByteArray& text);

} // namespace platform
