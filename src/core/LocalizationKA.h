#pragma once

#include <QString>

namespace LocalizationKA {

// Derives the Georgian text from an English one: the two fixed tables, then the
// ordered rules for texts with variable parts, else the English text unchanged.
// Total and thread-safe.
QString translate(const QString& english);

} // namespace LocalizationKA
