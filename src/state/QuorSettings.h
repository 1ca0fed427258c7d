#pragma once

// The portal's persisted settings, one typed accessor per key, over the one
// defaults store of the running application. What an absent or unknown
// stored value reads as is decided here and nowhere else; every write goes
// through the store, which announces it with the key (DefaultsStore::
// valueChanged), so whoever follows a setting hears every write of it.
//
// The accessor keeps no values of its own: each read asks the store afresh.

#include "installer/InstallerEngine.h"
#include "state/DefaultsStore.h"

#include <QString>
#include <array>
#include <optional>

class QuorSettings
{
public:
    // The check intervals offered, in minutes, in the order the settings
    // sheet lists them. A stored interval reads as one of them.
    static constexpr std::array<qint64, 5> intervalChoices { 30, 60, 240, 720, 1440 };
    // The interval of a fresh install, and of a stored one that is no choice.
    static constexpr qint64 defaultIntervalMinutes = 60;

    explicit QuorSettings(DefaultsStore& store);

    // Where the values live; connect to its valueChanged to follow a key.
    DefaultsStore& store() const { return m_store; }

    // Absent, or a text that is not exactly one raw value: the public channel.
    QuorChannel channel() const;
    void setChannel(QuorChannel channel);
    // Absent: the empty text.
    QString localFolderPath() const;
    void setLocalFolderPath(const QString& path);
    QString lanServerURL() const;
    void setLanServerURL(const QString& url);
    // Absent means true; a stored false stays false.
    bool autoUpdateEnabled() const;
    void setAutoUpdateEnabled(bool enabled);
    // A stored choice; else an earlier version's hours (4, 12 or 24) in
    // minutes; else the default. Reading never writes anything back.
    qint64 autoUpdateIntervalMinutes() const;
    void setAutoUpdateIntervalMinutes(qint64 minutes);
    // Absent means true.
    bool minimizeToTrayOnClose() const;
    void setMinimizeToTrayOnClose(bool enabled);
    // Absent means false.
    bool startMinimizedInTray() const;
    void setStartMinimizedInTray(bool enabled);
    // Absent means true.
    bool notifyOnSilentUpdate() const;
    void setNotifyOnSilentUpdate(bool enabled);

    // The studio key as an earlier version kept it, in the clear; it now
    // lives in the credential store.
    std::optional<QString> legacyStudioKey() const;
    // Removes that entry; nothing is written when there is none.
    void removeLegacyStudioKey();

    // The agreement version the user accepted; the empty text brings the
    // agreement gate back.
    std::optional<QString> acceptedEULAVersion() const;
    void setAcceptedEULAVersion(const QString& version);

private:
    bool booleanDefaultingTrue(const char* key) const;

    DefaultsStore& m_store;
};
