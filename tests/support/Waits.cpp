#include "support/Waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtCore/qtestsupport_core.h>

namespace testsupport {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            // Once more at the end: what became true meanwhile counts.
            return done();
        }
        // Each turn also takes what the last one posted (a layout that asks
        // for another), for up to 20 ms, as the running loop would before
        // anyone looked.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(2);
    }
    return true;
}

void spin(int milliseconds)
{
    static_cast<void>(waitFor([] { return false; }, milliseconds));
}

} // namespace testsupport
