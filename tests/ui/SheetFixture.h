#pragma once

// The state object the sheet tests drive: real settings in this process's
// temporary config folder, the real engine, and a signed catalog on a studio
// LAN server on 127.0.0.1, so that a refresh really fetches. The catalog
// requests the server saw are the fetch counter.

#include "core/CatalogSecurity.h"
#include "core/Localization.h"
#include "state/DefaultsStore.h"
#include "state/QuorViewModel.h"
#include "support/QStringPrinter.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QMainWindow>
#include <QSettings>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace uitest {

QByteArray signedCatalogJSON();
QByteArray signatureOf(const QByteArray& catalog);

class SheetFixture : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // Writes settings before the state object exists (a clean domain first).
    void storeString(const char* key, const QString& value);
    void storeBool(const char* key, bool value);
    // Builds the state object and waits for its first refresh to end.
    void makeState(QuorStateOptions options = quietOptions());
    // No silent cycle may fetch on its own while a test counts fetches.
    static QuorStateOptions quietOptions()
    {
        return testsupport::quietOptions(testsupport::AfterQuit::nothing);
    }

    // catalog.json requests since the last clearFetches().
    int fetches() const;
    QStringList fetchedPaths() const;
    void clearFetches() { server.clearLog(); }
    // Waits until no refresh runs.
    void waitForRefreshes();

    QString lanAddress(const QString& folder = QStringLiteral("/studio")) const { return server.url(folder); }

    testsupport::TestServer server;
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QMainWindow> window;
};

} // namespace uitest
