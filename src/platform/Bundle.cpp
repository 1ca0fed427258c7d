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

// Reads a big-endian unsigned number of `size` bytes at `at`; false when it
// does not fit in `bytes` or in 64 bits.
bool readBigEndian(const QByteArray& bytes, quint64 at, unsigned size, quint64& value)
{
    if (size == 0 || size > 8 || at > quint64(bytes.size()) || size > quint64(bytes.size()) - at) {
        return false;
    }
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value = (value << 8) | quint8(bytes[qsizetype(at + i)]);
    }
    return true;
}

// Whether every string object of a binary property list is free of NUL
// characters and lies inside the data. libplist asserts (and so aborts the
// process) when a dictionary key holds a NUL byte, so such a list is refused
// before libplist sees it, as a text list with a NUL byte is; no property
// list writer produces one.
bool binaryStringsHoldNoNul(const QByteArray& bytes)
{
    constexpr quint64 kTrailer = 32;
    const quint64 size = quint64(bytes.size());
    if (size < 8 + kTrailer) {
        return false;
    }
    const quint64 trailer = size - kTrailer;
    const unsigned offsetSize = quint8(bytes[qsizetype(trailer + 6)]);
    quint64 objects = 0;
    quint64 table = 0;
    if (!readBigEndian(bytes, trailer + 8, 8, objects) || !readBigEndian(bytes, trailer + 24, 8, table)) {
        return false;
    }
    if (offsetSize == 0 || offsetSize > 8 || table > trailer || objects > (trailer - table) / offsetSize) {
        return false;
    }
    for (quint64 i = 0; i < objects; ++i) {
        quint64 at = 0;
        if (!readBigEndian(bytes, table + i * offsetSize, offsetSize, at) || at >= trailer) {
            return false;
        }
        const quint8 marker = quint8(bytes[qsizetype(at)]);
        const unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) {
            continue; // ASCII and UTF-16 strings are the only texts
        }
        quint64 count = marker & 0x0f;
        quint64 start = at + 1;
        if (count == 0x0f) {
            // The length follows as an integer object: 0x1n, then 2^n bytes.
            if (start >= trailer) {
                return false;
            }
            const quint8 lengthMarker = quint8(bytes[qsizetype(start)]);
            const unsigned lengthBytes = 1u << (lengthMarker & 0x0f);
            if ((lengthMarker >> 4) != 0x1 || !readBigEndian(bytes, start + 1, lengthBytes, count)) {
                return false;
            }
            start += 1 + lengthBytes;
        }
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (start > trailer || count > (trailer - start) / unit) {
            return false;
        }
        for (quint64 j = 0; j < count; ++j) {
            bool nul = true;
            for (quint64 k = 0; k < unit; ++k) {
                nul = nul && bytes[qsizetype(start + j * unit + k)] == '\0';
            }
            if (nul) {
                return false;
            }
        }
    }
    return true;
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
    const bool binary = bytes.startsWith(kBinaryMagic);
    if (binary ? !binaryStringsHoldNoNul(bytes) : bytes.contains('\0')) {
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
