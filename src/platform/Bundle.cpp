#include "platform/Bundle.h"

#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace platform {

namespace {

struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        const QString value = QString::fromUtf8(text ? text : "");
        free(text);
        return value;
    }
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
        list.m_values.insert(QString::fromUtf8(key), toVariant(value));
        free(key);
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
