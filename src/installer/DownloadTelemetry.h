#pragma once

// The progress of one download as the views show it.

#include "core/Localization.h"

#include <QString>
#include <cstdint>
#include <optional>

// One progress sample of a download. Sizes and speeds are shown in decimal
// units (1 KB = 1000 bytes) with a full stop as decimal separator, whatever
// the process locale says.
struct DownloadTelemetry
{
    double fraction = 0;
    std::int64_t downloadedBytes = 0;
    // Below 1: the size is not known.
    std::int64_t totalBytes = 0;
    double bytesPerSecond = 0;
    std::optional<double> etaSeconds;
    bool isPaused = false;

    // Field by field; a NaN never equals anything.
    bool operator==(const DownloadTelemetry& other) const = default;

    // "12.3 MB / 48.2 MB · 2.4 MB/s · ~15s", or "Paused · 12.3 MB / 48.2 MB".
    QString formattedLine(AppLanguage lang) const;

    static QString formatBytes(std::int64_t bytes, AppLanguage lang);
    static QString formatSpeed(double bytesPerSecond, AppLanguage lang);
    static QString formatETA(double seconds, AppLanguage lang);
};
