#pragma once

// The widget tests' kit (with Waits.h and QuietState.h): a QApplication for
// the test process, made by the shared main() (WidgetApplication.cpp), and
// pictures of what a test saw, kept under <build>/artifacts/screenshots/ for
// a person to look at. The pictures are never compared: views are checked by
// their structure. Built into every test of quor_add_widget_test().

#include "support/QuietState.h"
#include "support/Waits.h"

#include <QString>

class QWidget;

namespace testsupport {

// A picture of the widget as it paints itself, saved as <name>.png; its path.
QString saveScreenshot(QWidget* widget, const QString& name);

// A picture of what the X server shows (every window, the tray host and the
// notifications), saved as <name>.png; its path. For tests on a real desktop.
QString saveScreen(const QString& name);

} // namespace testsupport
