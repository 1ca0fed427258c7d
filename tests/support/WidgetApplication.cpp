// Widget tests need a QApplication: the shared main() makes it here, in place
// of its QCoreApplication. Linked as an object of its own into every widget
// test (see quor_add_widget_test), since a library's copy would lose to the
// weak default in TestMain.cpp.

#include "support/TestSupport.h"

#include <QApplication>

namespace testsupport {

std::unique_ptr<QCoreApplication> createTestApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace testsupport
