#include "state/StudioKeyStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

QString noAnswerReason()
{
    return QStringLiteral("the keyring did not answer");
}

// Runs one keychain job with a watchdog. `done` runs exactly once, while
// `context` lives: with the job's answer, or at the time-out, whichever comes
// first. The job is never deleted while it runs (libsecret would call back into
// freed memory): it has no parent and deletes itself once it has answered.
void runJob(QKeychain::Job* job, std::chrono::milliseconds timeout, QObject* context,
            std::function<void(QKeychain::Job*, bool timedOut)> done)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // The job is its own receiver here, so this clean-up still runs when `context` has been
    // destroyed in the meantime.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [](QKeychain::Job* finished) { finished->deleteLater(); });
    // Shared by the two handlers below: the first to run sets it, and the other then finds it true
    // and leaves `done` alone.
    auto answered = std::make_shared<bool>(false);
    auto* watchdog = new QTimer(context);
    watchdog->setSingleShot(true);
    QObject::connect(watchdog, &QTimer::timeout, context, [job, answered, done] {
        if (!*answered) {
            *answered = true;
            done(job, true);
        }
    });
    // With `context` as receiver, Qt drops this connection when the store dies, so `done` cannot
    // reach a destroyed store.
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [answered, done, watchdog](QKeychain::Job* finished) {
                         watchdog->stop();
                         watchdog->deleteLater();
                         if (!*answered) {
                             *answered = true;
                             done(finished, false);
                         }
                     });
    watchdog->start(timeout);
    job->start();
}

} // namespace

StudioKeyStore::StudioKeyStore(QString service, QString account, std::chrono::milliseconds timeout,
                               QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_account(std::move(account))
    , m_timeout(timeout)
    , m_watchdog(new QTimer(this))
{
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &StudioKeyStore::watchdogExpired);
}

StudioKeyStore::~StudioKeyStore() = default;

void StudioKeyStore::read(std::function<void(const ReadResult&)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(m_account);
    runJob(job, m_timeout, this, [done](QKeychain::Job* finished, bool timedOut) {
        ReadResult result;
        if (timedOut) {
            result.outcome = ReadOutcome::failed;
            result.reason = noAnswerReason();
        } else if (finished->error() == QKeychain::NoError) {
            result.outcome = ReadOutcome::found;
            // The cast holds because `finished` is the ReadPasswordJob created above.
            result.key = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
        } else if (finished->error() == QKeychain::EntryNotFound) {
            result.outcome = ReadOutcome::notFound;
        } else {
            result.outcome = ReadOutcome::failed;
            result.reason = finished->errorString();
        }
        if (done) {
            done(result);
        }
    });
}

void StudioKeyStore::write(const QString& key)
{
    m_latest = key;
    m_pending = key;
    // The user waits from the first write of a burst: a key typed while an
    // earlier one is being written does not start the wait again.
    if (!m_watchdog->isActive() && !m_overdue) {
        m_watchdog->start(m_timeout);
    }
    if (!m_inFlight) {
        startNextWrite();
    }
}

void StudioKeyStore::startNextWrite()
{
    if (!m_pending) {
        return;
    }
    m_inFlight = true;
    const QString key = *m_pending;
    m_pending.reset();

    QKeychain::Job* job = nullptr;
    const bool removing = key.isEmpty();
    if (removing) {
        // The empty key is "no key set": the item goes.
        auto* remove = new QKeychain::DeletePasswordJob(m_service);
        remove->setKey(m_account);
        job = remove;
    } else {
        auto* store = new QKeychain::WritePasswordJob(m_service);
        store->setKey(m_account);
        store->setTextData(key);
        job = store;
    }
    // The job is never deleted while it runs (libsecret would call back into
    // freed memory): it has no parent and deletes itself once it has answered,
    // however late that is.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, job, [](QKeychain::Job* finished) { finished->deleteLater(); });
    connect(job, &QKeychain::Job::finished, this, [this, key, removing](QKeychain::Job* finished) {
        QString error;
        if (finished->error() != QKeychain::NoError
            && !(removing && finished->error() == QKeychain::EntryNotFound)) {
            error = finished->errorString();
            if (error.isEmpty()) {
                error = QStringLiteral("keyring error %1").arg(int(finished->error()));
            }
        }
        writeAnswered(key, error);
    });
    job->start();
}

void StudioKeyStore::writeAnswered(const QString& key, const QString& error)
{
    m_inFlight = false;
    // The store answers again, however late.
    m_overdue = false;
    if (m_pending) {
        // A newer value waits. The store has just answered, so the wait for
        // it starts now: only a store that answers nothing runs out of time.
        m_watchdog->start(m_timeout);
        startNextWrite();
        Q_EMIT writeFinished(key, error);
        return;
    }
    m_watchdog->stop();
    Q_EMIT writeFinished(key, error);
    if (m_deleteWhenIdle) {
        deleteLater();
    }
}

void StudioKeyStore::watchdogExpired()
{
    if (!isWriting()) {
        return;
    }
    // The latest value is what the user waits for. It stays queued: when the
    // store answers after all, it is written then and reported once more.
    m_overdue = true;
    Q_EMIT writeFinished(m_latest, noAnswerReason());
}

void StudioKeyStore::flush()
{
    if (!isWriting() || m_overdue) {
        return;
    }
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // The watchdog ends the wait at the latest; the margin only guards it.
    const auto limit = m_timeout + std::chrono::milliseconds(500);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!isWriting() || m_overdue || std::chrono::milliseconds(clock.elapsed()) > limit) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
}

void StudioKeyStore::finishAndDelete()
{
    if (!isWriting()) {
        deleteLater();
        return;
    }
    m_deleteWhenIdle = true;
}
