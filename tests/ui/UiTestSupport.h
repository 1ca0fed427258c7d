#pragma once

// Support for the sheets' widget tests, run on a private session bus
// (quor_add_widget_test), where a test can stand in for the desktop's file
// manager.

#include "support/WidgetKit.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

namespace uitest {

using testsupport::saveScreenshot;
using testsupport::spin;
using testsupport::waitFor;

// The child widget of that object name; a test failure when there is none.
template<class T> T* child(const QObject& root, const char* objectName)
{
    T* found = root.findChild<T*>(QString::fromLatin1(objectName));
    EXPECT_NE(found, nullptr) << "no widget named " << objectName;
    return found;
}

// Whether the widget would be on screen with its window (visible itself and
// every parent up to the window).
bool shown(const QWidget* widget);

// The desktop's file manager, org.freedesktop.FileManager1 on the private
// bus, recording each ShowItems call. Owns its own bus connection, so the
// portal's calls really travel over the bus.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    FileManagerStandIn();
    ~FileManagerStandIn() override;

    bool isRegistered() const { return m_registered; }
    // The URIs of every ShowItems call, in order.
    const QList<QStringList>& shownItems() const { return m_shownItems; }

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId);
    void ShowFolders(const QStringList& uris, const QString& startupId);

private:
    QString m_connectionName;
    bool m_registered = false;
    QList<QStringList> m_shownItems;
};

} // namespace uitest
