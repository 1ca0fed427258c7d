#include "state/StudioKeyStore.h"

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
    if (done) {
        done(ReadResult { ReadOutcome::notFound, {}, {} });
    }
}

void StudioKeyStore::write(const QString&)
{
}

void StudioKeyStore::flush()
{
}

void StudioKeyStore::startNextWrite()
{
}
