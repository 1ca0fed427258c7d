/*
 * Turns text into single flushed lines on the standard streams, makes raw file names printable and
 * loads Base64 key files. A key that cannot be read or decoded gives nullopt, with no message
 * printed here.
 */
#include "platform/tools/ToolSupport.h"

#include "platform/Crypto.h"

#include <QFile>
#include <cstdio>

namespace platformtools {

void sayError(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void sayOutput(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString printable(const QByteArray& raw)
{
    QString text = QFile::decodeName(raw);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = QLatin1Char('?');
        }
    }
    return text;
}

std::optional<QByteArray> readRawKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // 32 bytes take 44 Base64 characters, so this bound leaves room for white space while a huge
    // file is not read whole.
    const QByteArray text = file.read(4096).trimmed();
    const auto key = Base64::decodeStrict(text);
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    return key;
}

} // namespace platformtools
