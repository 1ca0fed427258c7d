#include "state/QuorSettings.h"

#include <algorithm>

namespace {

QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

namespace Keys = QuorSettingsKeys;

QuorSettings::QuorSettings(DefaultsStore& store)
    : m_store(store)
{
}

bool QuorSettings::booleanDefaultingTrue(const char* key) const
{
    // Whether a value exists decides, not what it is.
    const QString name = keyName(key);
    return m_store.contains(name) ? m_store.boolean(name) : true;
}

QuorChannel QuorSettings::channel() const
{
    return QuorChannels::fromRawValue(m_store.string(keyName(Keys::channel)).value_or(QString()))
        .value_or(QuorChannel::publicRelease);
}

void QuorSettings::setChannel(QuorChannel channel)
{
    m_store.setString(keyName(Keys::channel), QuorChannels::rawValue(channel));
}

QString QuorSettings::localFolderPath() const
{
    return m_store.string(keyName(Keys::localFolderPath)).value_or(QString());
}

void QuorSettings::setLocalFolderPath(const QString& path)
{
    m_store.setString(keyName(Keys::localFolderPath), path);
}

QString QuorSettings::lanServerURL() const
{
    return m_store.string(keyName(Keys::lanServerURL)).value_or(QString());
}

void QuorSettings::setLanServerURL(const QString& url)
{
    m_store.setString(keyName(Keys::lanServerURL), url);
}

bool QuorSettings::autoUpdateEnabled() const
{
    return booleanDefaultingTrue(Keys::autoUpdateEnabled);
}

void QuorSettings::setAutoUpdateEnabled(bool enabled)
{
    m_store.setBoolean(keyName(Keys::autoUpdateEnabled), enabled);
}

qint64 QuorSettings::autoUpdateIntervalMinutes() const
{
    const long long minutes = m_store.integer(keyName(Keys::autoUpdateIntervalMinutes));
    if (std::find(intervalChoices.begin(), intervalChoices.end(), minutes) != intervalChoices.end()) {
        return minutes;
    }
    // Earlier versions stored whole hours; only the ones they offered carry over.
    const long long hours = m_store.integer(keyName(Keys::legacyAutoUpdateIntervalHours));
    return (hours == 4 || hours == 12 || hours == 24) ? hours * 60 : defaultIntervalMinutes;
}

void QuorSettings::setAutoUpdateIntervalMinutes(qint64 minutes)
{
    m_store.setInteger(keyName(Keys::autoUpdateIntervalMinutes), minutes);
}

bool QuorSettings::minimizeToTrayOnClose() const
{
    return booleanDefaultingTrue(Keys::minimizeToTrayOnClose);
}

void QuorSettings::setMinimizeToTrayOnClose(bool enabled)
{
    m_store.setBoolean(keyName(Keys::minimizeToTrayOnClose), enabled);
}

bool QuorSettings::startMinimizedInTray() const
{
    return m_store.boolean(keyName(Keys::startMinimizedInTray));
}

void QuorSettings::setStartMinimizedInTray(bool enabled)
{
    m_store.setBoolean(keyName(Keys::startMinimizedInTray), enabled);
}

bool QuorSettings::notifyOnSilentUpdate() const
{
    return booleanDefaultingTrue(Keys::notifyOnSilentUpdate);
}

void QuorSettings::setNotifyOnSilentUpdate(bool enabled)
{
    m_store.setBoolean(keyName(Keys::notifyOnSilentUpdate), enabled);
}

std::optional<QString> QuorSettings::legacyStudioKey() const
{
    return m_store.string(keyName(Keys::legacyStudioKey));
}

void QuorSettings::removeLegacyStudioKey()
{
    const QString name = keyName(Keys::legacyStudioKey);
    if (m_store.contains(name)) {
        m_store.remove(name);
    }
}

std::optional<QString> QuorSettings::acceptedEULAVersion() const
{
    return m_store.string(keyName(Keys::eulaAcceptedVersion));
}

void QuorSettings::setAcceptedEULAVersion(const QString& version)
{
    m_store.setString(keyName(Keys::eulaAcceptedVersion), version);
}
