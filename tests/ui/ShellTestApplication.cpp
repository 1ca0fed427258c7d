// The shell's widget tests run with a QApplication.
#include "support/TestSupport.h"

#include <QApplication>

namespace testsupport {

std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testsupport
