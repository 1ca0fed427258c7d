/*
 * Turns a widget or the whole primary screen into a PNG in one shared folder and returns its path;
 * both savers take that path from one helper, which creates the folder first.
 */
#include "support/WidgetKit.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(QUOR_TEST_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString path = screenshotPath(name);
    // A failed save is a non-fatal test failure, so the path is still returned.
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    return path;
}

QString saveScreen(const QString& name)
{
    const QString path = screenshotPath(name);
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    return path;
}

} // namespace testsupport
