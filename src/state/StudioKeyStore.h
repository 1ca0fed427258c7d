#pragma once

// The studio access key in the user's credential store (the Secret Service,
// through QtKeychain, with no plaintext fallback). QtKeychain has no time-out,
// and a Secret Service that is present but never answers would hang a job
// forever, so every call here is bounded by a watchdog.

#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class StudioKeyStore : public QObject
{
    Q_OBJECT

public:
    enum class ReadOutcome
    {
        found,
        notFound,
        failed
    };
    struct ReadResult
    {
        ReadOutcome outcome = ReadOutcome::failed;
        QString key;
        // The failure's reason (the store's own text, or the time-out).
        QString reason;
    };

    StudioKeyStore(QString service, QString account, std::chrono::milliseconds timeout,
                   QObject* parent = nullptr);
    ~StudioKeyStore() override;

    // Reads the stored key; `done` runs on this thread's event loop.
    void read(std::function<void(const ReadResult&)> done);
    // Stores `key` (the empty key removes the item). Writes are serialized:
    // one runs at a time and only the latest pending value is written next,
    // so an older key can never end up stored after a newer one.
    void write(const QString& key);
    // Waits (at most the time-out per pending write) until every write has
    // been answered.
    void flush();
    bool isWriting() const { return m_writing; }
    // Lets the queued writes finish, then deletes the store (at once when idle).
    void finishAndDelete();

Q_SIGNALS:
    // A write of `key` has been answered: `error` is empty on success.
    void writeFinished(const QString& key, const QString& error);

private:
    void startNextWrite();

    QString m_service;
    QString m_account;
    std::chrono::milliseconds m_timeout;
    bool m_writing = false;
    std::optional<QString> m_pending;
    // The value of the last write asked for.
    QString m_latest;
    // Writes that timed out and have not answered yet.
    QSet<std::uint64_t> m_timedOut;
    std::uint64_t m_writeGeneration = 0;
};
