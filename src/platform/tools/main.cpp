// The platform stand-in tools: one program installed under several names in
// the bundle's Helpers folder; the name it is started by picks the tool.

#include "platform/Crypto.h"
#include "platform/tools/ToolSupport.h"

#include <QFile>
#include <cstdio>
#include <exception>
#include <map>

namespace platformtools {

void sayError(const QString& line)
{
    // The line and its newline go out in one write and are flushed at once, so the text is not
    // left in a buffer.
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
    // White space is trimmed before the strict decoding, so the newline an editor adds at the end
    // does not spoil the key.
    const QByteArray text = file.read(4096).trimmed();
    const auto key = Base64::decodeStrict(text);
    if (!key || key->size() != 32) {
        return std::nullopt;
    }
    return key;
}

} // namespace platformtools

int main(int argc, char** argv)
{
    using namespace platformtools;
    // The keys are the exact names the program can be started by; a new tool needs an entry here
    // and a word in the usage text below.
    const std::map<QString, int (*)(const QStringList&)> tools = {
        { QStringLiteral("codesign"), codesignMain },     { QStringLiteral("spctl"), spctlMain },
        { QStringLiteral("stapler"), staplerMain },       { QStringLiteral("ditto"), dittoMain },
        { QStringLiteral("hdiutil"), hdiutilMain },       { QStringLiteral("xattr"), xattrMain },
        { QStringLiteral("lsregister"), lsregisterMain },
    };
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    // Only the part after the last slash counts: "/x/Helpers/xattr" gives "xattr". Without a slash
    // lastIndexOf is -1, so mid(0) keeps the whole name. argc can be 0, hence the check.
    QString name = QFile::decodeName(argc > 0 ? argv[0] : "");
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    auto tool = tools.find(name);
    // Started by its own name, the first argument names the tool.
    if (tool == tools.end() && !args.isEmpty()) {
        // The tool's name is dropped only when it matched, so each tool sees the same arguments
        // whichever way it was started.
        tool = tools.find(args.first());
        if (tool != tools.end()) {
            args.removeFirst();
        }
    }
    if (tool == tools.end()) {
        sayError(QStringLiteral(
            "usage: quor-platform-tool {codesign|spctl|stapler|ditto|hdiutil|xattr|lsregister} ..."));
        return 2;
    }
    // Last stop for exceptions a tool lets through: they become one error line and status 1, while
    // 2 stands for wrong usage.
    try {
        return tool->second(args);
    } catch (const std::exception& error) {
        sayError(name + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        return 1;
    }
}
