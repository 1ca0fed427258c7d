#pragma once

// The resume rules of a download: what a pause leaves behind for a resume,
// and how a partial answer names the bytes it carries.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

// What a pause leaves behind for a resume: the partial file, how much of it is
// valid, the validator that must still match, and the address it came from.
struct ResumeData
{
    QString path;
    std::int64_t length = 0;
    QByteArray validator;
    QUrl url;

    QByteArray encode() const;
    // Nothing for bytes that are no complete, usable resume data.
    static std::optional<ResumeData> decode(const QByteArray& bytes);
};

// "bytes START-END/TOTAL" (TOTAL may be "*"): START, and TOTAL when given
// (else -1).
bool parseContentRange(const QByteArray& value, std::int64_t& start, std::int64_t& total);
