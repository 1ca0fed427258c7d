// A language switch re-words the texts the state object published before it:
// the tray's rows, the verification pill's tooltip, the error banner, the
// permissions card and a card's status line, each read from its widget in all
// three languages, over the real state object, engine and a signed catalog on
// 127.0.0.1.

#include "UiFixture.h"
#include "state/QuorPermissionsModel.h"
#include "state/QuorViewModel.h"
#include "support/TestSupport.h"
#include "ui/AppCard.h"
#include "ui/CatalogView.h"
#include "ui/DesktopIntegration.h"
#include "ui/PlainText.h"
#include "ui/QuorMainWindow.h"
#include "ui/QuorPermissionsView.h"
#include "ui/TrayMenuRows.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// A text as each language should read it: the English and Russian literals,
// the Georgian form derived from the English one.
struct Wording
{
    QString en;
    QString ru;

    QString in(AppLanguage language) const { return L10nText::choose(language, en, ru); }
};

// Each switch goes to a language other than the one the texts were made in.
constexpr AppLanguage kSwitches[] = { AppLanguage::ru, AppLanguage::ka, AppLanguage::en };

class LanguageSwitchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        acceptAgreement();
        resetUserState();
        L10n::shared().setLanguage(AppLanguage::en);
        QDir().mkpath(testsupport::homeDir() + u"/Downloads"_s);
    }
    void TearDown() override
    {
        release.set_value();
        if (vm) {
            // Tear-down: a job still running is only waited for, the test has judged.
            (void)waitFor([&] { return !vm->isJobActive() && !vm->activeAppID(); });
        }
        testsupport::hooks().placementStep = nullptr;
        L10n::shared().setLanguage(AppLanguage::en);
        permissions.reset();
        permissionsModel.reset();
        tray.reset();
        window.reset();
        vm.reset();
    }

    void showEverything(const QList<CatalogApp>& apps)
    {
        host->publish(apps);
        QuorStateOptions options;
        // The scheduler never ticks by itself during a test.
        options.timings.firstTick = std::chrono::hours(1);
        options.defaults = &defaults;
        vm = std::make_unique<QuorViewModel>(std::move(options));
        window = std::make_unique<QuorMainWindow>(*vm);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        tray = std::make_unique<DesktopIntegration>(*vm);
        QuorPermissionProbeSetup setup;
        setup.userFolders = { testsupport::homeDir() + u"/Downloads"_s };
        permissionsModel = std::make_unique<QuorPermissionsModel>(setup);
        permissions = std::make_unique<QuorPermissionsView>(*permissionsModel, *vm);
        permissions->show();
        ASSERT_TRUE(waitFor([&] { return !vm->isRefreshing() && vm->manifest().has_value(); }));
        ASSERT_TRUE(waitFor([&] { return window->catalogView()->cardsComplete(); }));
    }

    void switchTo(AppLanguage language)
    {
        L10n::shared().setLanguage(language);
        settle(window.get());
        // The tray rebuilds on a zero timer.
        QCoreApplication::processEvents();
    }

    QStringList trayTexts() const
    {
        QStringList texts;
        for (const QAction* action : tray->menu()->actions()) {
            texts.append(action->text());
        }
        return texts;
    }
    QString pillToolTip() const { return window->findChild<QWidget*>(u"verificationPill"_s)->toolTip(); }
    QString bannerText() const { return window->findChild<QLabel*>(u"errorText"_s)->text(); }
    QString permissionsCatalogWhy() const
    {
        return permissions->findChild<QWidget*>(u"permCard_catalog"_s)
            ->findChild<QLabel*>(u"permCardWhy"_s)
            ->text();
    }
    QString statusLine(const QString& id) const
    {
        return window->catalogView()->card(id)->findChild<QLabel*>(u"statusLine"_s)->text();
    }

    std::unique_ptr<CatalogHost> host = std::make_unique<CatalogHost>();
    DefaultsStore defaults;
    std::unique_ptr<QuorViewModel> vm;
    std::unique_ptr<QuorMainWindow> window;
    std::unique_ptr<DesktopIntegration> tray;
    std::unique_ptr<QuorPermissionsModel> permissionsModel;
    std::unique_ptr<QuorPermissionsView> permissions;
    // A pipeline held before it places its bundle says so, and goes on once
    // `release` is set.
    std::atomic<bool> holding = false;
    std::promise<void> release;
};

TEST_F(LanguageSwitchTest, everyPublishedTextIsRewordedInEachLanguage)
{
    CatalogApp outdated = entry(u"alder"_s, u"1.0.0"_s);
    installCopy(outdated, u"1.0.0"_s);
    host->publishPackage(outdated, u"2.0.0"_s);
    CatalogApp fresh = entry(u"birch"_s, u"1.0.0"_s);
    host->publishPackage(fresh, u"1.0.0"_s);
    showEverything({ outdated, fresh });

    // Made in English: the catalog check's badge, a silent update's result
    // line, and a failed rollback's message from the engine.
    vm->runSilentUpdateCycle(SilentUpdateTrigger::schedule);
    ASSERT_TRUE(
        waitFor([&] { return !vm->isSilentUpdating() && vm->lastSilentUpdateMessage().has_value(); }));
    vm->rollback(fresh);
    ASSERT_TRUE(vm->errorText().has_value());
    ASSERT_FALSE(vm->isJobActive());

    const QString team = QString::fromUtf8(quor::build::kTeamID);
    const Wording badge { u"Ed25519 Verified ✓ · Team ID "_s + team,
                          u"Подпись Ed25519 ✓ · Team ID "_s + team };
    const Wording updated { u"Updated Alder to v2.0.0"_s, u"Обновлено: Alder до v2.0.0"_s };
    const Wording noBackup { u"No rollback backup found."_s, u"Резервная копия для отката не найдена."_s };
    for (AppLanguage language : kSwitches) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        switchTo(language);
        if (language == AppLanguage::ka) {
            EXPECT_NE(updated.in(language), updated.en) << "the Georgian form must differ to tell";
        }
        EXPECT_TRUE(trayTexts().contains(TrayMenu::menuText(updated.in(language))))
            << trayTexts().join(u" | "_s).toStdString();
        EXPECT_EQ(pillToolTip(), PlainText::plainToolTip(badge.in(language)));
        EXPECT_EQ(bannerText(), noBackup.in(language));
        EXPECT_EQ(permissionsCatalogWhy(), badge.in(language));
    }

    // A job held just before it places its bundle: its status line stays.
    std::shared_future<void> released = release.get_future().share();
    testsupport::hooks().placementStep = [this, released](const char* step) {
        if (std::string_view(step) == "placing") {
            holding = true;
            released.wait();
        }
    };
    switchTo(AppLanguage::en);
    QTest::mouseClick(window->catalogView()->card(fresh.id)->findChild<QAbstractButton*>(u"install"_s),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return holding.load(); }, 120000));
    const Wording placing { u"Installing to ~/Applications/Zarvelline/…"_s,
                            u"Установка в ~/Applications/Zarvelline/…"_s };
    ASSERT_TRUE(waitFor([&] { return vm->activeStatus() == placing.en; }));
    for (AppLanguage language : kSwitches) {
        SCOPED_TRACE(AppLanguages::rawValue(language).toStdString());
        switchTo(language);
        EXPECT_EQ(statusLine(fresh.id), placing.in(language));
        EXPECT_TRUE(trayTexts().contains(TrayMenu::menuText(placing.in(language))))
            << trayTexts().join(u" | "_s).toStdString();
    }
}

} // namespace
