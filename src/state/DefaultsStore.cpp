/*
 * Reads and writes settings through a single QSettings object that lives as long as the store.
 * Reads look at the type of the stored variant and fall back to a neutral value when it does not
 * fit. The setters and remove all pass through write, which stores, syncs, records the outcome and
 * then emits the signal.
 */
#include "state/DefaultsStore.h"

#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <cstdio>

DefaultsStore::DefaultsStore(QObject* parent)
    : QObject(parent)
    , m_settings(platform::openUserDefaults())
{
}

DefaultsStore::~DefaultsStore() = default;

std::optional<QString> DefaultsStore::string(const QString& key) const
{
    return platform::readString(*m_settings, key);
}

long long DefaultsStore::integer(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::QString: {
        // Plain decimal digits only: " 60", "60 min" or "6e1" are no integer.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,18}$"));
        const QString text = value.toString();
        // Eighteen digits always fit a 64-bit integer, so the conversion cannot overflow: "-60"
        // gives -60, while a text of nineteen digits gives 0.
        if (digits.match(text).hasMatch()) {
            return text.toLongLong();
        }
        return 0;
    }
    // An absent key also ends here, so 0 alone does not tell a stored zero from nothing; contains
    // does.
    default:
        return 0;
    }
}

bool DefaultsStore::boolean(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        // Only exactly 1 is true, so a stored 2 reads as false. The text comparison below is
        // equally strict about case: "True" is false.
        return value.toLongLong() == 1;
    case QMetaType::QString: {
        const QString text = value.toString();
        return text == QLatin1String("true") || text == QLatin1String("1");
    }
    default:
        return false;
    }
}

bool DefaultsStore::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void DefaultsStore::setString(const QString& key, const QString& value)
{
    write(key, QVariant(value));
}

void DefaultsStore::setInteger(const QString& key, long long value)
{
    write(key, QVariant(value));
}

void DefaultsStore::setBoolean(const QString& key, bool value)
{
    write(key, QVariant(value));
}

void DefaultsStore::remove(const QString& key)
{
    write(key, std::nullopt);
}

// No value means that the key is to be removed.
void DefaultsStore::write(const QString& key, const std::optional<QVariant>& value)
{
    if (value) {
        m_settings->setValue(key, *value);
    } else {
        m_settings->remove(key);
    }
    // setValue and remove change only the copy in memory; the status says something about the file
    // only after this sync.
    m_settings->sync();
    m_lastWriteSucceeded = m_settings->status() == QSettings::NoError;
    if (!m_lastWriteSucceeded) {
        // The value stays in memory for this run; say that it did not reach the
        // file instead of dropping it without a word. Keys only, never values.
        std::fprintf(stderr, "Zarvelline Quor: could not store the setting %s in %s\n", qPrintable(key),
                     qPrintable(m_settings->fileName()));
    }
    // Emitted last, so a directly connected slot already reads the new value and the outcome of
    // this write. A failed write is announced too, since the value in memory has changed.
    Q_EMIT valueChanged(key);
}
