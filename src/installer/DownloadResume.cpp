/*
 * Packs the state of a paused download into JSON bytes and unpacks it again, and reads the start
 * and total from a Content-Range value that DownloadTask checks against the offset it requested.
 */
#include "installer/DownloadResume.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray numberText(std::int64_t value)
{
    return QByteArray::number(qlonglong(value));
}

} // namespace

QByteArray ResumeData::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), path);
    // Stored as decimal text because decode() reads it with toString(); a JSON number there would
    // come back empty and be rejected.
    object.insert(QStringLiteral("length"), QString::fromLatin1(numberText(length)));
    object.insert(QStringLiteral("validator"), QString::fromLatin1(validator));
    object.insert(QStringLiteral("url"), QString::fromUtf8(url.toEncoded()));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ResumeData> ResumeData::decode(const QByteArray& bytes)
{
    // Malformed JSON yields an empty object, so the missing length fails the number conversion and
    // the result is nullopt.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    ResumeData data;
    bool ok = false;
    data.path = object.value(QStringLiteral("path")).toString();
    data.length = object.value(QStringLiteral("length")).toString().toLongLong(&ok);
    data.validator = object.value(QStringLiteral("validator")).toString().toLatin1();
    data.url = QUrl::fromEncoded(object.value(QStringLiteral("url")).toString().toUtf8(), QUrl::StrictMode);
    if (!ok || data.length <= 0 || data.path.isEmpty() || data.validator.isEmpty() || !data.url.isValid()) {
        return std::nullopt;
    }
    return data;
}

bool parseContentRange(const QByteArray& value, std::int64_t& start, std::int64_t& total)
{
    QByteArray text = value.trimmed();
    if (!text.toLower().startsWith("bytes ")) {
        return false;
    }
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash <= 0 || slash <= dash) {
        return false;
    }
    bool ok = false;
    start = text.left(dash).toLongLong(&ok);
    if (!ok || start < 0) {
        return false;
    }
    const QByteArray totalText = text.mid(slash + 1);
    // An unreadable total counts as unknown, not as failure.
    total = -1;
    if (totalText != "*") {
        total = totalText.toLongLong(&ok);
        if (!ok) {
            total = -1;
        }
    }
    return true;
}
