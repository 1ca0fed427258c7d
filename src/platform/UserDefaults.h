#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace platform {

// The user's defaults domain. Works without a QCoreApplication, so the
// command-line modes read the same settings as the application.
std::unique_ptr<QSettings> openUserDefaults();

// Strict, typed readers: values read back from the store are text in a new
// process, so every reader accepts only its own form and treats anything else
// as absent.
std::optional<QString> readString(const QSettings& settings, const QString& key);
std::optional<bool> readBool(const QSettings& settings, const QString& key);
std::optional<double> readDouble(const QSettings& settings, const QString& key);
std::optional<long long> readInteger(const QSettings& settings, const QString& key);

} // namespace platform
