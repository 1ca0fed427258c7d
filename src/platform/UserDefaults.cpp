#include "platform/UserDefaults.h"

#include "platform/Files.h"

#include <QFileInfo>
#include <cmath>

namespace platform {

std::unique_ptr<QSettings> openUserDefaults()
{
    auto settings
        = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                      QStringLiteral("Zarvelline"), QStringLiteral("ZarvellineQuor"));
    // The settings name the user's studio server and tools: they are the
    // user's alone. QSettings rewrites the file by renaming a fresh copy over
    // it and gives the copy the old file's mode, so a file that is private
    // before the first write stays private.
    const QString file = settings->fileName();
    try {
        makePrivateFolders(QFileInfo(file).absolutePath());
        makePrivateFile(file);
    } catch (const std::exception&) {
        // Then the write fails too, and the store reports that.
    }
    return settings;
}

std::optional<QString> readString(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> readBool(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // The text must match exactly: "True", "1" or "yes" count as absent.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

std::optional<double> readDouble(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    bool ok = false;
    double number = 0;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        number = value.toDouble(&ok);
        break;
    case QMetaType::QString:
        // QString::toDouble is locale-independent (C locale).
        number = value.toString().toDouble(&ok);
        break;
    default:
        break;
    }
    // A missing key or unlisted type leaves ok false. The finite test is separate because the
    // texts "inf" and "nan" convert with ok set to true.
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<long long> readInteger(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    bool ok = false;
    long long number = 0;
    // Double is not listed, so a stored 3.0 is absent rather than rounded; the text "3.0" fails to
    // convert as well, and so does text beyond the range of long long.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        number = value.toLongLong(&ok);
        break;
    case QMetaType::QString:
        number = value.toString().toLongLong(&ok);
        break;
    default:
        break;
    }
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

} // namespace platform
