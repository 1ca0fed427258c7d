#pragma once

// What the window tests stand on (with the widget-test kit): a signed catalog served over
// HTTPS on 127.0.0.1 (the catalog host routed there), fixture tools packed as
// real signed and notarized zips, installed copies in the test's HOME, and the
// real state object over the real engine.

#include "config/QuorBuildConfig.h"
#include "core/CatalogModels.h"
#include "core/Localization.h"
#include "support/LanguageGuard.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/WidgetKit.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QuorViewModel;

namespace uitest {

// Records what the views ask the desktop to open (http, https and the other
// schemes a catalog might try).
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Sets the interface language for a scope (back to English after).
using LanguageScope = testsupport::LanguageGuard;

// The catalog JSON of a list of entries, as the maker's tools write it.
QByteArray catalogJSON(const QList<CatalogApp>& apps);
// The Base64 signature file of the bytes, by the development catalog key.
QByteArray catalogSignature(const QByteArray& catalog);

// A plain entry: "available", with a download location and a checksum, so it
// is installable; each test changes what it needs.
CatalogApp entry(const QString& id, const QString& version);
// The bundle identifier of a fixture tool, unique per test process (running
// tools are seen machine-wide).
QString bundleIDFor(const QString& id);

// An installed copy of the tool at `version` (not signed: only its version is
// read), in the install folder.
QString installCopy(const CatalogApp& app, const QString& version);
// A copy in the rollback folder.
QString rollbackCopy(const CatalogApp& app, const QString& version);
QString installedPath(const CatalogApp& app);
// Removes the install folder and its rollback folder and the stored settings
// (the agreement aside): each test starts with nothing installed.
void resetUserState();

// The maker's catalog host, served by a local HTTPS server.
class CatalogHost
{
public:
    CatalogHost();
    ~CatalogHost();

    testsupport::TestServer& server() { return *m_server; }
    // Publishes catalog.json and its signature.
    void publish(const QList<CatalogApp>& apps);
    // A signed, notarized tool packed as a zip, served under /packages/; the
    // entry's download fields are set to it. A large filler file makes the
    // download take a while when the route is throttled.
    void publishPackage(CatalogApp& app, const QString& version, qint64 fillerBytes = 0);
    // Serves the package route throttled, so a test can act mid-download.
    void throttle(const CatalogApp& app, int chunkBytes, int delayMs);
    // https://localhost/<path>
    static QString address(const QString& path);

private:
    std::unique_ptr<testsupport::TestServer> m_server;
    QString m_served;
};

using testsupport::saveScreenshot;
using testsupport::waitFor;

// Lets the window catch up: every pending redraw of its content done and
// every card built and up to date.
void settle(QWidget* window);

// A widget by object name below `root`, with a readable failure when absent.
template<typename T> T* find(const QObject* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// The window of a test: the real state object (its first refresh fetches the
// served catalog) and the window on it, shown offscreen.
struct WindowUnderTest
{
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QWidget> window;
};

// Accepts the agreement in the defaults before anything reads them.
void acceptAgreement();

} // namespace uitest
