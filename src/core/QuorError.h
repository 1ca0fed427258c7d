#pragma once

#include <QString>
#include <exception>
#include <string>

// The program's one error type: a ready-to-show message and a cancellation flag.
class QuorError : public std::exception
{
public:
    explicit QuorError(QString message);

    // "Cancelled by user" in the current language, flagged as a cancellation.
    static QuorError cancelled();
    // An answer outside 2xx: the message, and the status as data, so that a
    // caller decides on the status and never on the text (which may hold an
    // address).
    static QuorError forHTTPStatus(QString message, long status);

    const QString& message() const { return m_message; }
    bool isCancellation() const { return m_isCancellation; }
    // The HTTP status the answer failed with; 0 for every other failure.
    long httpStatus() const { return m_httpStatus; }
    QString errorDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QuorError(QString message, bool isCancellation);

    QString m_message;
    bool m_isCancellation = false;
    long m_httpStatus = 0;
    std::string m_utf8;
};

// The localized description of any error: a QuorError's message, or the
// platform error's own text.
QString localizedDescription(const std::exception& error);
// True only for a QuorError flagged as a user cancellation.
bool isCancellation(const std::exception& error);
