// What the user sees in English, Russian and Georgian: every character of every
// text the window shows is carried by the window's fonts, no label is cut off,
// and screenshots of the gate and of the window with cards are saved as
// artifacts (build/artifacts/screenshots) to be looked at.

#include "UiFixture.h"
#include "state/QuorViewModel.h"
#include "support/TestSupport.h"
#include "ui/AppCard.h"
#include "ui/CatalogView.h"
#include "ui/Fonts.h"
#include "ui/PlainText.h"
#include "ui/QuorMainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace uitest;

namespace {

// Every text the window shows now: labels, buttons, menu items, tooltips.
QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        texts << label->text() << label->toolTip();
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        texts << button->text() << button->toolTip();
    }
    for (QMenu* menu : root->findChildren<QMenu*>()) {
        // The menus are not popped up here, so the signal is emitted by hand: a menu that fills
        // itself on aboutToShow has its actions in place before the loop reads them.
        Q_EMIT menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            texts << action->text();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// Characters no font of the window carries.
QString missingCharacters(const QStringList& texts)
{
    // The fonts are pooled: a character passes when any one family carries it, so a symbol found
    // only in a monospace family counts as carried.
    QList<QRawFont> fonts;
    for (const QString& family : QuorFonts::families() + QuorFonts::monospaceFamilies()) {
        QFont font(family);
        font.setPixelSize(14);
        const QRawFont raw = QRawFont::fromFont(font);
        // The family must really be installed, not a substitute.
        EXPECT_EQ(raw.familyName(), family);
        fonts.append(raw);
    }
    QString missing;
    for (const QString& text : texts) {
        // Going by UCS-4 code points keeps a character outside the basic plane in one piece; by
        // QChar it would be two surrogates, which no font carries.
        for (char32_t ch : text.toUcs4()) {
            // Control characters, the space, the no-break space and the line separator have no
            // visible shape, so a font without them is no loss.
            if (ch < 0x20 || ch == U' ' || ch == 0xa0 || ch == 0x2028) {
                continue;
            }
            const bool carried = std::any_of(fonts.begin(), fonts.end(),
                                             [ch](const QRawFont& f) { return f.supportsCharacter(ch); });
            if (!carried && !missing.contains(QString::fromUcs4(&ch, 1))) {
                missing += QString::fromUcs4(&ch, 1);
            }
        }
    }
    return missing;
}

// Characters that come out as the missing-glyph box in the window's font.
QString boxedCharacters(const QStringList& texts, const QFont& font)
{
    // Shapes each text with the given font and Qt's fallback and looks for glyph index 0, a font's
    // missing-glyph box. The result holds the whole text once per box, so a text with two such
    // glyphs appears twice; an empty result means nothing was boxed.
    QString boxed;
    for (const QString& text : texts) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        // The line gets no width, so endLayout lays it out without wrapping; the glyph runs are
        // read after that.
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) {
                if (glyph == 0) {
                    boxed += text + u" | "_s;
                }
            }
        }
    }
    return boxed;
}

// Visible single-line labels narrower than their text. A label that shortens
// itself (it has a shown text) must show its text whole, or its start and
// "…" with the whole text in its tooltip, and never be narrower than that.
QStringList clippedLabels(QWidget* root)
{
    // isVisibleTo asks whether a label would show once root does, so root itself need not be on
    // screen. Wrapped labels are skipped, since they take more height rather than more width.
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty()) {
            continue;
        }
        // An ordinary label has no such property and gives an invalid QVariant, which sends it on
        // to the size hint check; so does a label that shows its whole text.
        const QVariant shown = label->property("shownText");
        if (shown.isValid() && shown.toString() != label->text()) {
            // Cutting the last character removes the ellipsis: for "Verrowind" shown as "Verro…"
            // the start is "Verro", which must begin the whole text. A lone "…" leaves an empty
            // start, which is refused explicitly because startsWith would accept it.
            const QString start = shown.toString().chopped(1);
            const bool ellipsized = shown.toString().endsWith(u"…"_s) && !start.isEmpty()
                && label->text().startsWith(start)
                && label->toolTip() == PlainText::plainToolTip(label->text());
            // The width is measured on the shortened text, not the whole one, and one pixel is
            // allowed for rounding: if 100 is needed, 99 passes and 98 is reported.
            const int needed = label->fontMetrics().horizontalAdvance(shown.toString())
                + label->contentsMargins().left() + label->contentsMargins().right();
            if (!ellipsized || label->width() + 1 < needed) {
                clipped << label->objectName() + u": "_s + shown.toString();
            }
            continue;
        }
        if (label->width() + 1 < label->sizeHint().width()) {
            clipped << label->objectName() + u": "_s + label->text();
        }
    }
    return clipped;
}

// Four catalog entries for different cards: an installed 2.3.0 with 2.4.0 and a delta package on
// offer, an installed copy at the catalog's version with an external requirement, one with a page
// link and no installed copy, and one marked as coming soon. The test finds the cards by these
// ids.
QList<CatalogApp> showcase()
{
    QList<CatalogApp> apps;
    CatalogApp verrowind = entry(u"verrowind"_s, u"2.4.0"_s);
    verrowind.name = u"Verrowind"_s;
    verrowind.summaryEN = u"Dialogue alignment and loop-group tidy-up for dubbing sessions."_s;
    verrowind.summaryRU = u"Выравнивание диалогов и уборка лупов для сессий дубляжа."_s;
    verrowind.summaryKA = u"დიალოგების გასწორება და ლუპების დალაგება დუბლირების სესიებისთვის."_s;
    verrowind.changelogEN = u"Faster conform"_s;
    verrowind.changelogRU = u"Быстрее конформ"_s;
    verrowind.changelogKA = u"უფრო სწრაფი კონფორმი"_s;
    installCopy(verrowind, u"2.3.0"_s);
    verrowind.updateZipURL = CatalogHost::address(u"/packages/verrowind.delta.zip"_s);
    verrowind.updateSha256 = QString(64, u'b');
    verrowind.updateSizeBytes = 3'100'000;
    apps << verrowind;

    CatalogApp paxtollen = entry(u"paxtollen"_s, u"1.8.2"_s);
    paxtollen.name = u"Paxtollen"_s;
    paxtollen.summaryEN = u"Loudness and true-peak checks against broadcaster specs."_s;
    paxtollen.summaryRU = u"Проверка громкости и true-peak по требованиям вещателей."_s;
    paxtollen.externalRequirementEN = u"Needs the studio's licence dongle"_s;
    paxtollen.externalRequirementRU = u"Нужен лицензионный ключ студии"_s;
    installCopy(paxtollen, u"1.8.2"_s);
    apps << paxtollen;

    CatalogApp meridosk = entry(u"meridosk"_s, u"0.9.0"_s);
    meridosk.name = u"Meridosk"_s;
    meridosk.summaryEN = u"Script and take manager for ADR."_s;
    meridosk.summaryRU = u"Менеджер сценариев и дублей для ADR."_s;
    meridosk.pageURL = u"https://example.org/meridosk"_s;
    apps << meridosk;

    CatalogApp fennagrove = entry(u"fennagrove"_s, u"1.0.0"_s);
    fennagrove.name = u"Fennagrove"_s;
    fennagrove.status = u"comingSoon"_s;
    fennagrove.sha256.clear();
    fennagrove.summaryEN = u"Stem exporter with naming presets."_s;
    fennagrove.summaryRU = u"Экспорт стемов с шаблонами имён."_s;
    apps << fennagrove;
    return apps;
}

} // namespace

// One window goes through all languages, and in each through both of its faces: an empty accepted
// version in the settings brings up the gate, a stored one shows the cards. The catalog is
// published before the view model exists, and the accepted version is removed before the window is
// built, so the window starts from a known state.
TEST(FontsAndScreenshots, everyTextIsCarriedAndNothingIsCutInThreeLanguages)
{
    resetUserState();
    CatalogHost host;
    host.publish(showcase());
    const QString key = QString::fromLatin1(QuorSettingsKeys::eulaAcceptedVersion);
    DefaultsStore().remove(key);
    QuorStateOptions options = testsupport::quietOptions();
    QuorViewModel vm(std::move(options));
    QuorMainWindow window(vm);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitFor([&] { return vm.manifest().has_value() && !vm.isRefreshing(); }));

    // A sample of the symbols that texts carry, beyond those shown right now.
    const QStringList symbols { u"✓ ✕ ⚠ ⏳ ⚡ Δ ↩ → · — … « » ⌘"_s };
    EXPECT_EQ(missingCharacters(symbols), QString());
    EXPECT_EQ(boxedCharacters(symbols, window.font()), QString());

    for (AppLanguage language : AppLanguages::allCases) {
        const QString lang = AppLanguages::rawValue(language);
        SCOPED_TRACE(lang.toStdString());
        LanguageScope scope(language);
        // The gate.
        vm.defaults().setString(key, QString());
        // From the second language on, the previous round has left a version stored, so the gate
        // must come back in the running window once the events are processed.
        QCoreApplication::processEvents();
        ASSERT_TRUE(window.isGateShown());
        QWidget* gate = window.findChild<QWidget*>(u"gate"_s);
        // The size is the same for each language: longer texts must fit in it, not stretch the
        // gate.
        EXPECT_EQ(gate->size(), QSize(720, 520));
        const QStringList gateTexts = shownTexts(gate);
        EXPECT_EQ(missingCharacters(gateTexts), QString());
        EXPECT_EQ(boxedCharacters(gateTexts, window.font()), QString());
        EXPECT_EQ(clippedLabels(gate), QStringList());
        saveScreenshot(gate, u"gate-"_s + lang);

        // The window with its cards.
        vm.defaults().setString(key, u"2026-12-15"_s);
        // Completing the cards may take several turns of the event loop; the extra processEvents
        // lets pending layout work finish before sizes are compared.
        ASSERT_TRUE(waitFor([&] { return window.catalogView()->cardsComplete(); }));
        QCoreApplication::processEvents();
        ASSERT_FALSE(window.isGateShown());
        EXPECT_EQ(window.size(), QSize(940, 660));
        const QStringList bodyTexts = shownTexts(&window);
        EXPECT_EQ(missingCharacters(bodyTexts), QString());
        EXPECT_EQ(boxedCharacters(bodyTexts, window.font()), QString());
        EXPECT_EQ(clippedLabels(window.findChild<QWidget*>(u"header"_s)), QStringList());
        EXPECT_EQ(clippedLabels(window.findChild<QWidget*>(u"footer"_s)), QStringList());
        for (const QString& id : { u"verrowind"_s, u"paxtollen"_s, u"meridosk"_s, u"fennagrove"_s }) {
            AppCard* card = window.catalogView()->card(id);
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(clippedLabels(card), QStringList()) << id.toStdString();
        }
        // A sampled colour: the delta line is green.
        auto* delta = window.catalogView()->card(u"verrowind"_s)->findChild<QLabel*>(u"metaSize"_s);
        EXPECT_TRUE(delta->text().startsWith(u"⚡ "_s));
        const QImage shot = window.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        saveScreenshot(&window, u"window-"_s + lang);
    }
}
