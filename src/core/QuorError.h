#pragma once

#include "core/Localization.h"

#include <QString>
#include <exception>
#include <string>

// The program's one error type: a ready-to-show message and a cancellation flag.
// The message is kept in every language, so that a view words it anew after a
// language switch; message() is its wording in the language current when the
// error was made, for logs and the command line.
class QuorError : public std::exception
{
public:
    // A message that reads the same in every language.
    explicit QuorError(QString message);
    explicit QuorError(LocalizedText message);

    // "Cancelled by user" in the current language, flagged as a cancellation.
    static QuorError cancelled();
    // An answer outside 2xx: the message, and the status as data, so that a
    // caller decides on the status and never on the text (which may hold an
    // address).
    static QuorError forHTTPStatus(QString message, long status);

    const QString& message() const { return m_message; }
    const LocalizedText& text() const { return m_text; }
    bool isCancellation() const { return m_isCancellation; }
    // The HTTP status the answer failed with; 0 for every other failure.
    long httpStatus() const { return m_httpStatus; }
    QString errorDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QuorError(LocalizedText message, bool isCancellation);

    LocalizedText m_text;
    QString m_message;
    bool m_isCancellation = false;
    long m_httpStatus = 0;
    std::string m_utf8;
};

// The localized description of any error: a QuorError's message, or the
// platform error's own text.
QString localizedDescription(const std::exception& error);
// The same description in every language, for a view to word when it shows it:
// a QuorError's text, or the platform error's own text in every language.
LocalizedText localizedText(const std::exception& error);
// True only for a QuorError flagged as a user cancellation.
bool isCancellation(const std::exception& error);
