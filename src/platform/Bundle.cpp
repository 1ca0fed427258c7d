#include "platform/Bundle.h"

#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

namespace platform {

namespace {

struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The text of a string node, read by its length: libplist's copying getter
// asserts (and so aborts the process) on a NUL byte inside the string.
// nullopt for such a string, which no property list writer produces.
std::optional<QString> stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return QString();
    }
    if (length > uint64_t(std::numeric_limits<qsizetype>::max())
        || std::memchr(text, 0, size_t(length)) != nullptr) {
        return std::nullopt;
    }
    return QString::fromUtf8(text, qsizetype(length));
}

QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        // Only reached for strings checked by stringOf.
        return stringOf(node).value_or(QString());
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant::fromValue<qulonglong>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    default:
        // Other kinds (arrays, dictionaries, data, dates) are kept as "present
        // but not text".
        return QVariant::fromValue(QByteArray());
    }
}

} // namespace

std::optional<PropertyList> PropertyList::read(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return fromBytes(bytes);
}

std::optional<PropertyList> PropertyList::fromBytes(const QByteArray& bytes)
{
    // XML has no NUL character: a text property list holding a NUL byte is
    // malformed, and libplist would read a key or a string only up to it.
    static constexpr char kBinaryMagic[] = "bplist00";
    if (!bytes.startsWith(kBinaryMagic) && bytes.contains('\0')) {
        return std::nullopt;
    }
    if (bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max())) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (root == nullptr) {
        return std::nullopt;
    }
    PlistPtr owner(root);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    PropertyList list;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iter, &key, &value);
        if (key == nullptr) {
            break;
        }
        const QString name = QString::fromUtf8(key);
        free(key);
        if (plist_get_node_type(value) == PLIST_STRING && !stringOf(value)) {
            free(iter);
            return std::nullopt; // a string with a NUL inside: not a list we can trust
        }
        list.m_values.insert(name, toVariant(value));
    }
    free(iter);
    return list;
}

std::optional<QString> PropertyList::string(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

bool PropertyList::contains(const QString& key) const
{
    return m_values.contains(key);
}

std::optional<PropertyList> readInfoPlist(const QString& bundlePath)
{
    return PropertyList::read(bundlePath + QStringLiteral("/Contents/Info.plist"));
}

QString runningBundlePath()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString marker = QStringLiteral(".app/Contents/MacOS/");
    const qsizetype at = exe.lastIndexOf(marker);
    if (at < 0) {
        return {};
    }
    return exe.left(at + 4);
}

QString runningBundleIdentifier()
{
    const QString bundle = runningBundlePath();
    if (bundle.isEmpty()) {
        return {};
    }
    const auto info = readInfoPlist(bundle);
    return info ? info->string(QStringLiteral("CFBundleIdentifier")).value_or(QString()) : QString();
}

} // namespace platform
