#include "support/Waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtCore/qtestsupport_core.h>

namespace testsupport {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    if (done()) {
        return true;
    }
    const QDeadlineTimer deadline(timeoutMs);
    do {
        // Each turn takes what the last one posted too (a layout that asks
        // for another), as the running loop would before anyone looked, and
        // the deferred deletions, which a bare processEvents() at the top
        // level leaves queued.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done()) {
            return true;
        }
        QTest::qSleep(2);
    } while (!deadline.hasExpired());
    // Once more at the end: what became true during the last sleep counts.
    return done();
}

void spin(int milliseconds)
{
    QTest::qWait(milliseconds);
}

} // namespace testsupport
