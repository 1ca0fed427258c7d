#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace platform {

// A property list read from a file (XML or binary). The values of the top
// dictionary are exposed by key; absent or unreadable lists have no values.
class PropertyList
{
public:
    // Reads `path`; returns nullopt when the file is missing, unreadable, not
    // a property list whose root is a dictionary, or holds a NUL byte inside
    // a string (or anywhere in a text list).
    static std::optional<PropertyList> read(const QString& path);
    // The same for the bytes of a property list.
    static std::optional<PropertyList> fromBytes(const QByteArray& bytes);

    // The value under `key` when it is a string.
    std::optional<QString> string(const QString& key) const;
    bool contains(const QString& key) const;

private:
    QVariantMap m_values;
};

// "Contents/Info.plist" of a bundle.
std::optional<PropertyList> readInfoPlist(const QString& bundlePath);

// The app bundle the running program lies in: a program whose executable is
// at X.app/Contents/MacOS/... runs from bundle X.app. Empty when not in one.
QString runningBundlePath();
// The running bundle's CFBundleIdentifier, empty when not in a bundle or none.
QString runningBundleIdentifier();

} // namespace platform
