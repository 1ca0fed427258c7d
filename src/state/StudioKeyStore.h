#pragma once

// The studio access key in the user's credential store (the Secret Service,
// through QtKeychain, with no plaintext fallback). QtKeychain has no time-out,
// and a Secret Service that is present but never answers would hang a job
// forever, so every call here is bounded by a watchdog.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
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
    // Stores `key` (the empty key removes the item). One write runs at a time
    // and only the latest pending value is written next, so an older key can
    // never end up stored after a newer one. One watchdog runs from the first
    // write of a burst (started again only when the store answers): when it
    // expires, the latest value's write is reported failed. A store that
    // answers later is then given the latest value, and its answer is
    // reported again.
    void write(const QString& key);
    // Waits until the latest value has been answered or reported failed (at
    // most one time-out).
    void flush();
    bool isWriting() const { return m_inFlight || m_pending; }
    // Lets the queued writes finish, then deletes the store (at once when idle).
    void finishAndDelete();

Q_SIGNALS:
    // A write of `key` has been answered: `error` is empty on success.
    void writeFinished(const QString& key, const QString& error);

private:
    void startNextWrite();
    void writeAnswered(const QString& key, const QString& error);
    void watchdogExpired();

    QString m_service;
    QString m_account;
    std::chrono::milliseconds m_timeout;
    // A keychain job runs (answered or not); never two at once, because a
    // second call to a hung store would queue behind the first anyway and the
    // two could land in either order.
    bool m_inFlight = false;
    std::optional<QString> m_pending;
    // The value of the last write asked for.
    QString m_latest;
    QTimer* m_watchdog = nullptr;
    // The watchdog expired and the store has not answered since: later writes
    // wait for that answer without a watchdog of their own.
    bool m_overdue = false;
    bool m_deleteWhenIdle = false;
};
