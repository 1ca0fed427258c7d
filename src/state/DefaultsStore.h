#pragma once

// The portal's defaults domain (QSettings). The running application has one
// store, made by its composition root and handed to the state object and the
// delegate. Every writer of a setting goes through it and it announces each
// write, so whoever follows a key hears a write made anywhere in the program
// (the agreement gate and the security sheet both change the accepted
// agreement version). Typed reads and writes per key: QuorSettings.

#include <QObject>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace QuorSettingsKeys {
inline constexpr const char* channel = "zarvelline.quor.channel";
inline constexpr const char* legacyStudioKey = "zarvelline.quor.studioKey";
inline constexpr const char* localFolderPath = "zarvelline.quor.localFolderPath";
inline constexpr const char* lanServerURL = "zarvelline.quor.lanServerURL";
inline constexpr const char* autoUpdateEnabled = "zarvelline.quor.autoUpdateEnabled";
inline constexpr const char* autoUpdateIntervalMinutes = "zarvelline.quor.autoUpdateIntervalMinutes";
inline constexpr const char* legacyAutoUpdateIntervalHours = "zarvelline.quor.autoUpdateIntervalHours";
inline constexpr const char* minimizeToTrayOnClose = "zarvelline.quor.minimizeToTrayOnClose";
inline constexpr const char* startMinimizedInTray = "zarvelline.quor.startMinimizedInTray";
inline constexpr const char* notifyOnSilentUpdate = "zarvelline.quor.notifyOnSilentUpdate";
inline constexpr const char* eulaAcceptedVersion = "zarvelline.quor.eulaAcceptedVersion";
} // namespace QuorSettingsKeys

class DefaultsStore : public QObject
{
    Q_OBJECT

public:
    // The user's defaults domain.
    explicit DefaultsStore(QObject* parent = nullptr);
    ~DefaultsStore() override;

    // Strict typed reads: values read back from the file are text in a new
    // process, so each reader accepts only its own form.
    // A text, else nullopt (absent or not a text).
    std::optional<QString> string(const QString& key) const;
    // An integer stored as a number or as plain decimal digits with an
    // optional sign, else 0.
    long long integer(const QString& key) const;
    // True only for a stored true, "true" or "1"; absent or anything else is false.
    bool boolean(const QString& key) const;
    // Whether any value is stored under the key.
    bool contains(const QString& key) const;

    // Writes are synced at once; a write that does not reach the file is
    // reported on stderr (the value stays for this run). Each write, also of an
    // equal value, emits valueChanged.
    void setString(const QString& key, const QString& value);
    void setInteger(const QString& key, long long value);
    void setBoolean(const QString& key, bool value);
    void remove(const QString& key);

    // False when the last write could not be stored.
    bool lastWriteSucceeded() const { return m_lastWriteSucceeded; }

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    void write(const QString& key, const std::optional<QVariant>& value);

    std::unique_ptr<QSettings> m_settings;
    bool m_lastWriteSucceeded = true;
};
