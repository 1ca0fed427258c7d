/*
 * Exercises the one shared router behind the help windows: openers set its flags and current guide
 * section, and readers learn of it through change and activation signals. The instance outlives
 * each test, so state set in one test is still there in the next. The stateful tests therefore
 * first set the values they rely on, and most create their signal spies after that, so that only
 * the calls under test are counted. The later tests cover the static lookups: raw names, texts per
 * language, symbol, tint and the catalog address.
 */
#include "core/LocalizationKA.h"
#include "state/QuorHelpRouter.h"
#include "support/QStringPrinter.h"

#include <QCoreApplication>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

using Section = QuorHelpRouter::GuideSection;

TEST(HelpRouter, isOneSharedObject)
{
    // First reached from another thread (a menu command may come before any
    // window exists): it still belongs to the main thread.
    QuorHelpRouter* fromWorker = nullptr;
    // The join comes before the pointer is read, so the worker's write to it is complete and the
    // thread is gone by the next line.
    std::thread([&] { fromWorker = &QuorHelpRouter::shared(); }).join();
    // A QObject belongs to the thread that creates it unless it is moved. Left with the joined
    // worker, the router would get no queued calls or events, as that thread runs no loop.
    EXPECT_EQ(fromWorker->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(fromWorker, &QuorHelpRouter::shared());

    // What one opener sets, every other reader of the router sees and hears.
    QSignalSpy shown(fromWorker, &QuorHelpRouter::showPermissionsChanged);
    // The spy is already listening here, so the count of 1 below also requires this call to stay
    // silent, as it does when the flag is already false.
    QuorHelpRouter::shared().setShowPermissions(false);
    QuorHelpRouter::shared().openPermissions();
    EXPECT_TRUE(fromWorker->showPermissions());
    EXPECT_EQ(shown.count(), 1);
    QuorHelpRouter::shared().setShowPermissions(false);
    EXPECT_FALSE(fromWorker->showPermissions());
}

TEST(HelpRouter, everyGuideOpenerStartsOnTheQuickStart)
{
    QuorHelpRouter& router = QuorHelpRouter::shared();
    router.setShowGuide(false);
    router.setGuideSection(Section::security);

    // Created after the two resets above, so that signals they may cause are not counted.
    QSignalSpy activation(&router, &QuorHelpRouter::activationRequested);
    QSignalSpy shown(&router, &QuorHelpRouter::showGuideChanged);
    router.openGuide();
    EXPECT_EQ(router.guideSection(), Section::quickStart);
    EXPECT_TRUE(router.showGuide());
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(activation.count(), 1);

    // Opened again while shown: back to the first section, still shown.
    router.setGuideSection(Section::permissionsFaq);
    // The flag is already true, so its change signal stays at 1, while activation rises from 1 to
    // 2: it is requested on each open, not only on a change.
    router.openGuide();
    EXPECT_EQ(router.guideSection(), Section::quickStart);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(activation.count(), 2);
    // The router outlives this test, and the next one expects the guide to be closed without
    // closing it itself.
    router.setShowGuide(false);
}

TEST(HelpRouter, permissionsOpenerLeavesTheGuideAlone)
{
    QuorHelpRouter& router = QuorHelpRouter::shared();
    router.setShowPermissions(false);
    // Deliberately not quickStart, the section openGuide() selects; a wrong reset by the
    // permissions opener would otherwise go unnoticed.
    router.setGuideSection(Section::catalogSources);
    QSignalSpy activation(&router, &QuorHelpRouter::activationRequested);

    router.openPermissions();
    EXPECT_TRUE(router.showPermissions());
    EXPECT_FALSE(router.showGuide());
    EXPECT_EQ(router.guideSection(), Section::catalogSources);
    EXPECT_EQ(activation.count(), 1);

    // The window clears the flag when the sheet closes.
    QSignalSpy cleared(&router, &QuorHelpRouter::showPermissionsChanged);
    router.setShowPermissions(false);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(router.property("showPermissions").toBool(), false);
}

TEST(HelpRouter, sectionsAreKnownByTheirCaseNamesOnly)
{
    QStringList names;
    for (Section section : QuorHelpRouter::allSections) {
        names.append(QuorHelpRouter::rawValue(section));
        EXPECT_EQ(QuorHelpRouter::sectionFromRawValue(QuorHelpRouter::rawValue(section)), section);
    }
    // Compares order as well as spelling, so renaming, adding or moving a section fails here.
    EXPECT_EQ(
        names,
        (QStringList { "quickStart", "deltaAndRollback", "catalogSources", "security", "permissionsFaq" }));
    // Matching is exact: another letter case, a space on either side, an index or part of a name
    // yields no section.
    for (const char* other : { "", "QuickStart", "quickstart", " quickStart", "quickStart ", "0", "faq" }) {
        EXPECT_FALSE(QuorHelpRouter::sectionFromRawValue(QString::fromUtf8(other)).has_value()) << other;
    }
}

TEST(HelpRouter, sectionTextsCarryTheirOwnGeorgian)
{
    QSet<QString> seen;
    for (Section section : QuorHelpRouter::allSections) {
        for (AppLanguage language : AppLanguages::allCases) {
            const QString title = QuorHelpRouter::title(section, language);
            const QString subtitle = QuorHelpRouter::subtitle(section, language);
            EXPECT_FALSE(title.isEmpty());
            EXPECT_FALSE(subtitle.isEmpty());
            // One set spans both loops, so a title must be unique across sections and languages;
            // one left in English for another language would be found here as a repeat.
            EXPECT_FALSE(seen.contains(title)) << title.toStdString();
            seen.insert(title);
        }
        // Written in Georgian, not run through the derivation of other texts.
        const QString georgian = QuorHelpRouter::subtitle(section, AppLanguage::ka);
        // The range holds the modern Georgian letters; one of them is enough, since a subtitle may
        // also contain Latin names.
        EXPECT_TRUE(std::any_of(georgian.begin(), georgian.end(), [](QChar c) {
            return c.unicode() >= 0x10D0 && c.unicode() <= 0x10FF;
        })) << georgian.toStdString();
        EXPECT_NE(georgian, LocalizationKA::translate(QuorHelpRouter::subtitle(section, AppLanguage::en)));
    }
    EXPECT_EQ(QuorHelpRouter::title(Section::quickStart, AppLanguage::ka),
              QStringLiteral("1. სტარტი 30 წამში"));
    EXPECT_EQ(QuorHelpRouter::symbolName(Section::deltaAndRollback),
              QStringLiteral("arrow.triangle.2.circlepath.circle.fill"));
    EXPECT_EQ(QuorHelpRouter::tint(Section::permissionsFaq), QuorTint::orange);
}

TEST(HelpRouter, catalogSubtitleNamesThePublicAddress)
{
    const QString english = QuorHelpRouter::subtitle(Section::catalogSources, AppLanguage::en);
    // The expected text is built from publicCatalogAddress(), so the subtitle and the address have
    // to change together.
    EXPECT_EQ(english,
              QStringLiteral("Work via ") + QuorHelpRouter::publicCatalogAddress()
                  + QStringLiteral(", an air-gapped studio Synology/NAS HTTP mirror, or USB drive."));
    EXPECT_TRUE(QuorHelpRouter::publicCatalogAddress().startsWith(QStringLiteral("https://")));
}
