/*
 * Reads, writes and deletes one keychain item, named by a service and an account, and stops
 * waiting for a job that stays silent past the time-out. Both directions go through runJob, which
 * answers by callback. Writes form a chain: write fills a one-place queue, startNextWrite empties
 * it into a job, and that job's callback calls startNextWrite again until nothing is pending.
 * m_writing stays true for the whole chain, so together with m_pending it tells flush and
 * finishAndDelete whether the store is idle.
 */
#include "state/StudioKeyStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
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
{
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
    // Overwrites a value still waiting. If A is being written and B and then C are asked for, C
    // alone follows A; B never reaches the keyring and gets no writeFinished.
    m_pending = key;
    if (!m_writing) {
        startNextWrite();
    }
}

void StudioKeyStore::startNextWrite()
{
    if (!m_pending) {
        m_writing = false;
        return;
    }
    m_writing = true;
    const QString key = *m_pending;
    m_pending.reset();
    // Counts writes started, not writes asked for, so a late answer can tell whether a newer job
    // has begun since.
    const std::uint64_t generation = ++m_writeGeneration;

    QKeychain::Job* job = nullptr;
    if (key.isEmpty()) {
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
    // Removing an item that does not exist counts as success below.
    const bool removing = key.isEmpty();
    QPointer<StudioKeyStore> self(this);
    runJob(job, m_timeout, this, [self, key, removing, generation](QKeychain::Job* finished, bool timedOut) {
        if (!self) {
            return;
        }
        QString error;
        if (timedOut) {
            error = noAnswerReason();
            // The job may still answer later; if it then stores its key after a
            // newer write, the newer key is written once more (see below).
            self->m_timedOut.insert(generation);
            QObject::connect(finished, &QKeychain::Job::finished, self,
                             [self, key, generation](QKeychain::Job* j) {
                                 self->m_timedOut.remove(generation);
                                 // Example: write 1 with key A times out, write 2 stores B, then
                                 // write 1 reports success. Since 1 < 2 and the latest value is B,
                                 // B is queued again.
                                 if (j->error() == QKeychain::NoError && generation < self->m_writeGeneration
                                     && self->m_latest != key) {
                                     self->write(self->m_latest);
                                 }
                             });
        } else if (finished->error() != QKeychain::NoError
                   && !(removing && finished->error() == QKeychain::EntryNotFound)) {
            error = finished->errorString();
            if (error.isEmpty()) {
                error = QStringLiteral("keyring error %1").arg(int(finished->error()));
            }
        }
        // Must come before the signal: it clears m_writing when the queue is empty, and the slot
        // in finishAndDelete tests that flag.
        self->startNextWrite();
        Q_EMIT self->writeFinished(key, error);
    });
}

// Blocks the caller but runs a nested event loop, because the job's answer and the watchdog both
// need one. Other events are handled meanwhile, and the store must stay alive until the loop ends,
// as the poll reads its members.
void StudioKeyStore::flush()
{
    if (!m_writing && !m_pending) {
        return;
    }
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // Every pending write gets at most its own time-out; two cover the running
    // one and the latest pending value.
    const auto limit = 2 * m_timeout + std::chrono::milliseconds(500);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((!m_writing && !m_pending) || std::chrono::milliseconds(clock.elapsed()) > limit) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec();
}

// Returns at once. When busy, it rechecks after each answered write and deletes only when the
// chain has ended; deleteLater is needed because the check runs inside the store's own signal.
void StudioKeyStore::finishAndDelete()
{
    if (!m_writing && !m_pending) {
        deleteLater();
        return;
    }
    connect(this, &StudioKeyStore::writeFinished, this, [this] {
        if (!m_writing && !m_pending) {
            deleteLater();
        }
    });
}
