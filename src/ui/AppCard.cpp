/*
 * Draws one catalog tool as a card and turns clicks on it into calls on the view model. build()
 * creates the widgets once, without state. refresh() then copies the tool's installed state into
 * members, from which the badge, size line, buttons and menu are filled, and ends in refreshJob().
 * refreshJob() reads the job straight from the view model and picks the buttons or the progress
 * page. The card connects to no view model signal, so its holder has to call these two when
 * something changes; only the icon and the hover outline update by themselves.
 */
#include "ui/AppCard.h"

#include "state/QuorViewModel.h"
#include "ui/CapsuleLabel.h"
#include "ui/CatalogTexts.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"
#include "ui/IconLoader.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace {

// Side of the icon in logical pixels. The pixmaps below hold twice that, 112 by 112, so that they
// stay sharp on a Retina display.
constexpr int kIconSize = 56;
// The outline's strength, at rest and under the pointer.
constexpr double kRestingOutline = 0.07;
// m_outlineOpacity starts in the header with its own copy of the resting value, so a change to
// that value has to be made in both places, or a new card rests at a different strength until its
// first hover has passed.
constexpr double kHoveredOutline = 0.16;

// Menu texts treat a single ampersand as the mark of a shortcut letter and hide it. Doubling it
// shows it as written: "A & B" becomes "A && B" and is displayed as "A & B". The text is taken by
// value because replace() changes it in place.
QString literal(QString text)
{
    return text.replace(u'&', u"&&"_s);
}

// Drawn on the first call and then shared by the cards, since the result depends on nothing but
// constants. That first call needs a running GUI application, as a QPixmap cannot be made before
// one exists.
QPixmap placeholderIcon()
{
    static const QPixmap pixmap = [] {
        const qreal dpr = 2.0;
        QPixmap pm(int(kIconSize * dpr), int(kIconSize * dpr));
        // From here the painter works in logical units: a rectangle of 56 fills all 112 device
        // pixels. Without the ratio the drawing would cover only a quarter of the pixmap.
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, kIconSize, kIconSize);
        gradient.setColorAt(0, QColor::fromRgbF(0.08f, 0.22f, 0.28f));
        gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.42f, 0.48f));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(0, 0, kIconSize, kIconSize), 13, 13);
        // A glyph of 24 in a tile of 56 starts at (56 - 24) / 2 = 16 from the left and the top.
        const int glyph = 24;
        p.drawPixmap(QPointF((kIconSize - glyph) / 2.0, (kIconSize - glyph) / 2.0),
                     Symbols::pixmap(Symbol::diamond, QColor::fromRgbF(1, 1, 1, 0.88f), glyph));
        return pm;
    }();
    return pixmap;
}

// Fits the image into the icon square without cropping or distortion. The caller must pass an
// image that is not null; refreshIcon() takes the placeholder for those.
QPixmap roundedIcon(const QImage& image)
{
    const qreal dpr = 2.0;
    QPixmap pm(int(kIconSize * dpr), int(kIconSize * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSize, kIconSize), 13, 13);
    p.setClipPath(clip);
    // An image of 100 by 50 becomes 56 by 28 and is placed at (0, 14), with transparent bands
    // above and below. The rounded clip belongs to the square, not to the image, so the corners of
    // such a strip stay sharp.
    const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(kIconSize, kIconSize), Qt::KeepAspectRatio);
    const QRectF target((kIconSize - fitted.width()) / 2, (kIconSize - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    p.drawImage(target, image);
    return pm;
}

// A button that shows only a symbol: its text as tooltip and as the name
// screen readers (and anything driving the window by its accessibility tree) use.
void nameSymbolButton(QAbstractButton* button, const QString& text)
{
    button->setToolTip(PlainText::plainToolTip(text));
    button->setAccessibleName(text);
}

// The parent owns the button. It gets no text here, because updateButtons() sets the texts for the
// current language.
QPushButton* makeButton(QWidget* parent, const QString& name, bool prominent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    if (prominent) {
        makeProminent(button);
    }
    return button;
}

} // namespace

// The view model is kept by reference and must outlive the card. build() has to run before
// refresh(), which writes into the widgets without testing them for null.
AppCard::AppCard(const CatalogApp& app, QuorViewModel& vm, AppLanguage lang, QWidget* parent)
    : QFrame(parent)
    , m_app(app)
    , m_vm(vm)
    , m_lang(lang)
{
    setObjectName(u"card-"_s + app.id);
    setProperty("appID", app.id);
    setAttribute(Qt::WA_Hover);
    m_hoverAnimation = new QVariantAnimation(this);
    m_hoverAnimation->setObjectName(u"hoverAnimation"_s);
    m_hoverAnimation->setDuration(140);
    m_hoverAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // The animated value is stored and a repaint requested; paintEvent() reads it from the member.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_outlineOpacity = value.toDouble();
        update();
    });
    build();
    // The loader is shared, so each card hears of every icon and picks out its own address. The
    // address is read when the signal arrives, so it is the right one after setApp() too. With the
    // card as context the connection ends when the card is destroyed.
    connect(&IconLoader::shared(), &IconLoader::iconReady, this, [this](const QString& address) {
        if (address == m_app.iconURL) {
            refreshIcon();
        }
    });
    refresh();
}

// Replaces the entry and at most the icon; texts, badge and buttons show the old entry until
// refresh() is called. The new entry must have the same id, because the object name and the appID
// property are set only in the constructor.
void AppCard::setApp(const CatalogApp& app)
{
    // Compared before the assignment below, which overwrites the old address.
    const bool iconChanged = app.iconURL != m_app.iconURL;
    m_app = app;
    if (iconChanged) {
        refreshIcon();
    }
}

// Only stores the language. The visible texts change with the next refresh().
void AppCard::setLanguage(AppLanguage lang)
{
    m_lang = lang;
}

// latestVersion is filled only for an available update, the one case whose badge shows two
// versions. A missing installed version becomes an empty string, which showsDelta() tests for.
AppCard::InstalledStatus AppCard::installStatus(const ToolState& tool)
{
    switch (tool.status) {
    case ToolStatus::notInstalled:
        return { InstalledStatus::Kind::notInstalled, {}, {} };
    case ToolStatus::comingSoon:
        return { InstalledStatus::Kind::comingSoon, {}, {} };
    case ToolStatus::updateAvailable:
        return { InstalledStatus::Kind::updateAvailable, tool.installedVersion.value_or(QString()),
                 tool.app.version };
    case ToolStatus::installed:
        break;
    }
    return { InstalledStatus::Kind::installed, tool.installedVersion.value_or(QString()), {} };
}

bool AppCard::showsDelta(const CatalogApp& app, const InstalledStatus& status, bool isOwnCard)
{
    // The pipeline never patches the portal's own entry: saying it would is false.
    if (isOwnCard || status.kind != InstalledStatus::Kind::updateAvailable
        || status.installedVersion.isEmpty()) {
        return false;
    }
    // The patch needs its address, its checksum and its size together; with one of them absent the
    // card falls back to the full size.
    if (app.updateZipURL.isEmpty() || app.updateSha256.isEmpty() || app.updateSizeBytes == 0) {
        return false;
    }
    // An empty minimum accepts any installed version. With a minimum of 1.2.0, an installed 1.2.0
    // still qualifies, while 1.1.0 does not and the card shows the full download.
    return app.updateMinVersion.isEmpty()
        || VersionComparator::compare(status.installedVersion, app.updateMinVersion) >= 0;
}

bool AppCard::isOwnCard() const
{
    return m_isOwn;
}

// Asked of the view model on each call and not cached, so refreshJob() is right without a full
// refresh() before it.
bool AppCard::isActive() const
{
    return m_vm.activeAppID().has_value() && *m_vm.activeAppID() == m_app.id;
}

// Runs once, from the constructor. The fonts and the palette made for the first labels (caption,
// mono, secondary) are used again further down, so those blocks cannot be reordered freely.
void AppCard::build()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);

    m_icon = new QLabel(this);
    m_icon->setObjectName(u"icon"_s);
    m_icon->setFixedSize(kIconSize, kIconSize);
    addSoftShadow(m_icon, 0.12, 4, 2);
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    m_name = new ElidedLabel(this);
    m_name->setObjectName(u"name"_s);
    QFont headline = m_name->font();
    headline.setWeight(QFont::DemiBold);
    headline.setPointSizeF(headline.pointSizeF() * 1.08);
    m_name->setFont(headline);
    m_version = new CapsuleLabel(this);
    m_version->setObjectName(u"version"_s);
    // The family comes from the monospace font and the size from the caption style, so the version
    // matches the other small texts in height.
    QFont mono = QuorFonts::monospace(font().pointSizeF());
    QFont caption = QuorFonts::scaled(QuorFonts::TextStyle::caption, font());
    mono.setPointSizeF(caption.pointSizeF());
    mono.setWeight(QFont::Medium);
    m_version->setFont(mono);
    m_version->setPadding(7, 2);
    m_version->setColors(QuorColors::secondary(), QuorColors::withAlpha(QuorColors::secondary(), 0.13));
    m_badge = new CapsuleLabel(this);
    m_badge->setObjectName(u"badge"_s);
    QFont badgeFont = caption;
    badgeFont.setPointSizeF(caption.pointSizeF() * 0.95);
    m_badge->setFont(badgeFont);
    m_badge->setPadding(8, 3);
    title->addWidget(m_name);
    title->addWidget(m_version);
    title->addWidget(m_badge);
    title->addStretch(1);
    text->addLayout(title);

    m_summary = PlainText::wrappingLabel(this, u"summary"_s);
    QPalette secondary = m_summary->palette();
    secondary.setColor(QPalette::WindowText, QuorColors::secondary());
    m_summary->setPalette(secondary);
    text->addWidget(m_summary);

    // A widget of its own and not a bare layout, so that updateMeta() can hide the whole line at
    // once.
    m_meta = new QWidget(this);
    m_meta->setObjectName(u"meta"_s);
    auto* meta = new QHBoxLayout(m_meta);
    meta->setContentsMargins(0, 1, 0, 0);
    meta->setSpacing(8);
    m_metaSize = PlainText::plainLabel(m_meta, u"metaSize"_s);
    m_metaSize->setFont(caption);
    m_metaDot = PlainText::plainLabel(m_meta, u"metaDot"_s, u"·"_s);
    m_metaDot->setFont(caption);
    QPalette tertiary = m_metaDot->palette();
    tertiary.setColor(QPalette::WindowText, QuorColors::tertiary());
    m_metaDot->setPalette(tertiary);
    m_metaChangelog = new ElidedLabel(m_meta);
    m_metaChangelog->setObjectName(u"metaChangelog"_s);
    m_metaChangelog->setFont(caption);
    m_metaChangelog->setPalette(secondary);
    auto* sparkles = new QLabel(m_meta);
    // updateMeta() finds this label by its name, as no member holds it, and uses the result
    // without a null check. The name has to be the same in both places.
    sparkles->setObjectName(u"metaChangelogSymbol"_s);
    sparkles->setPixmap(Symbols::pixmap(Symbol::sparkles, QuorColors::secondary(), 11));
    meta->addWidget(m_metaSize);
    meta->addWidget(m_metaDot);
    meta->addWidget(sparkles);
    meta->addWidget(m_metaChangelog, 1);
    text->addWidget(m_meta);

    m_requirement = new CapsuleLabel(this);
    m_requirement->setObjectName(u"requirement"_s);
    m_requirement->setFont(caption);
    m_requirement->setRadius(7);
    m_requirement->setSymbol(Symbols::pixmap(Symbol::infoCircle, QuorColors::orange(), 12));
    m_requirement->setPadding(8, 4);
    m_requirement->setColors(QuorColors::orange(), QuorColors::withAlpha(QuorColors::orange(), 0.10));
    m_requirement->setElides(true);
    // Maximum lets the capsule shrink below its natural width, where the text is elided, but never
    // stretches it across the column.
    m_requirement->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    text->addWidget(m_requirement, 0, Qt::AlignLeft);
    row->addLayout(text, 1);

    m_right = new QStackedWidget(this);
    m_right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    m_actions = new QWidget(m_right);
    m_actions->setObjectName(u"actions"_s);
    auto* buttons = new QHBoxLayout(m_actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_learnMore = makeButton(m_actions, u"learnMore"_s, false);
    m_install = makeButton(m_actions, u"install"_s, true);
    m_website = makeButton(m_actions, u"website"_s, false);
    m_website->setIcon(Symbols::icon(Symbol::globe, QuorColors::secondary(), 16));
    m_update = makeButton(m_actions, u"update"_s, true);
    m_open = makeButton(m_actions, u"open"_s, false);
    m_menuButton = new QToolButton(m_actions);
    m_menuButton->setObjectName(u"menu"_s);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedWidth(28);
    m_menuButton->setIcon(Symbols::icon(Symbol::ellipsisCircle, QuorColors::secondary(), 20));
    m_menuButton->setIconSize(QSize(20, 20));
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(u"cardMenu"_s);
    // The menu is built again each time it opens, from the state of the last refresh(); opening it
    // does not read the disk.
    connect(m_menu, &QMenu::aboutToShow, this, &AppCard::rebuildMenu);
    // Popped up by hand: a menu set on the button would draw an arrow beside it.
    connect(m_menuButton, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
    // The order of this list is the order on screen from left to right. Hidden buttons take no
    // room in the layout, so the visible ones move together.
    for (QWidget* button : std::initializer_list<QWidget*> { m_learnMore, m_install, m_website, m_update,
                                                             m_open, m_menuButton }) {
        buttons->addWidget(button);
    }
    // The address is taken from the entry at the time of the click, so it follows setApp().
    // Without a usable address the click does nothing.
    connect(m_learnMore, &QPushButton::clicked, this, [this] {
        const QString page = CatalogTexts::webAddress(m_app.pageURL);
        if (!page.isEmpty()) {
            QDesktopServices::openUrl(QUrl(page));
        }
    });
    connect(m_website, &QPushButton::clicked, this, [this] {
        const QString page = CatalogTexts::webAddress(m_app.pageURL);
        if (!page.isEmpty()) {
            QDesktopServices::openUrl(QUrl(page));
        }
    });
    // Install and Update make the same call; the card passes its entry and not which of the two
    // was pressed.
    connect(m_install, &QPushButton::clicked, this, [this] { m_vm.install(m_app); });
    connect(m_update, &QPushButton::clicked, this, [this] { m_vm.install(m_app); });
    connect(m_open, &QPushButton::clicked, this, &AppCard::openInstalledCopy);
    m_right->addWidget(m_actions);

    m_activeView = new QWidget(m_right);
    m_activeView->setObjectName(u"activeView"_s);
    auto* active = new QVBoxLayout(m_activeView);
    active->setContentsMargins(0, 0, 0, 0);
    active->setSpacing(5);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_progress = new QProgressBar(m_activeView);
    m_progress->setObjectName(u"progress"_s);
    m_progress->setFixedWidth(170);
    // The bar counts whole steps, so the fraction from the view model is multiplied by 1000 in
    // refreshJob(). Changing the range means changing that factor.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(8);
    m_pauseResume = new QToolButton(m_activeView);
    m_pauseResume->setObjectName(u"pauseResume"_s);
    m_pauseResume->setAutoRaise(true);
    m_pauseResume->setIconSize(QSize(22, 22));
    m_cancel = new QToolButton(m_activeView);
    m_cancel->setObjectName(u"cancel"_s);
    m_cancel->setAutoRaise(true);
    m_cancel->setIconSize(QSize(22, 22));
    m_cancel->setIcon(Symbols::icon(Symbol::xmarkCircle, QuorColors::red(), 22));
    bar->addWidget(m_progress);
    bar->addWidget(m_pauseResume);
    bar->addWidget(m_cancel);
    active->addLayout(bar);
    // Wraps rather than cut: a status sentence or a long telemetry line in
    // Russian is wider than the column. Two lines are kept free so that the
    // card does not jump as the line grows and shrinks during a download.
    m_statusLine = PlainText::wrappingLabel(m_activeView, u"statusLine"_s);
    QFont statusFont = mono;
    statusFont.setWeight(QFont::Normal);
    m_statusLine->setFont(statusFont);
    m_statusLine->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The width of the row above: 170 for the bar, 8 for the spacing and 60 for the two buttons,
    // 238 in all. It does not follow the bar by itself if that is made wider.
    m_statusLine->setFixedWidth(170 + 8 + 2 * 30);
    // Has to come after setFont(), as the line height is measured with the font set by then.
    m_statusLine->setMinimumHeight(2 * m_statusLine->fontMetrics().lineSpacing());
    active->addWidget(m_statusLine, 0, Qt::AlignRight);
    connect(m_pauseResume, &QToolButton::clicked, this, &AppCard::togglePause);
    connect(m_cancel, &QToolButton::clicked, this, &AppCard::cancelJob);
    m_right->addWidget(m_activeView);
    row->addWidget(m_right, 0, Qt::AlignTop);
}

// The members are all set before the update functions run, because those read the members and not
// the row.
void AppCard::refresh()
{
    // The row read at the last installed-state tick; a card of an entry the
    // model does not hold yet reads the disk itself.
    const ToolState* row = m_vm.tools().tool(m_app.id);
    // The whole entry must match, not only the id. If setApp() brought version 2.1 while the row
    // still holds 2.0, the row's status was judged against the old version, so the state is
    // evaluated anew. The result is a copy, so it does not depend on the model's list.
    const ToolState tool = row && row->app == m_app ? *row : ToolModel::evaluate(m_app);
    m_status = installStatus(tool);
    m_canRollback = tool.hasRollback;
    m_isOwn = tool.isOwnEntry;
    // Waiting goes by the id alone, so the row's flag counts even when its entry differs.
    // evaluate() is static and gets only the entry, so it has no access to the model's waiting
    // ids; without a row the view model's set is asked.
    m_isWaiting = row ? row->isWaiting : m_vm.waitingForQuitAppIDs().contains(m_app.id);
    // Used only to decide whether the menu offers to show the copy; the path itself is not passed
    // on.
    m_installedLocation = tool.installedLocation;
    refreshIcon();
    applyTexts();
    updateBadge();
    updateMeta();
    updateButtons();
    rebuildMenu();
    refreshJob();
}

// A null image gives the placeholder. When the loader later reports this address, the handler from
// the constructor calls this again and the real icon takes its place.
void AppCard::refreshIcon()
{
    const QImage image = IconLoader::shared().image(m_app.iconURL, IconFetcher::sourceFor(m_vm.channel()));
    m_icon->setPixmap(image.isNull() ? placeholderIcon() : roundedIcon(image));
    m_icon->setProperty("placeholder", image.isNull());
}

void AppCard::applyTexts()
{
    m_name->setText(m_app.name);
    m_version->setText(u"v"_s + m_app.version);
    m_summary->setText(CatalogTexts::summary(m_app, m_lang));
    const QString requirement = CatalogTexts::requirement(m_app, m_lang);
    m_requirement->setText(requirement);
    m_requirement->setVisible(!requirement.isEmpty());
}

// Each kind has to set both text and color, since neither has a usable default. Waiting matters
// only for an available update. With 1.2 installed and 1.4 in the catalog the badge reads "Update
// 1.2 → 1.4", or "Updates after quit" while the tool waits.
void AppCard::updateBadge()
{
    using Kind = InstalledStatus::Kind;
    const bool waiting = m_isWaiting;
    QString text;
    QColor color;
    double opacity = 0.15;
    Symbol symbol = Symbol::checkCircle;
    bool plain = false;
    switch (m_status.kind) {
    case Kind::installed:
        if (isOwnCard()) {
            text = L10nText::choose(m_lang, u"This App"_s, u"Это приложение"_s);
            color = QuorColors::teal();
            opacity = 0.14;
            symbol = Symbol::window;
        } else {
            text = L10nText::choose(m_lang, u"Up to date · v"_s + m_status.installedVersion,
                                    u"Актуально · v"_s + m_status.installedVersion);
            color = QuorColors::green();
            symbol = Symbol::checkCircle;
        }
        break;
    case Kind::updateAvailable:
        if (waiting) {
            text = L10nText::choose(m_lang, u"Updates after quit"_s, u"Обновится после выхода"_s);
            color = QuorColors::orange();
            opacity = 0.16;
            symbol = Symbol::clock;
        } else {
            text = L10nText::choose(
                m_lang, u"Update "_s + m_status.installedVersion + u" → "_s + m_status.latestVersion,
                u"Обновление "_s + m_status.installedVersion + u" → "_s + m_status.latestVersion);
            color = QuorColors::blue();
            symbol = Symbol::arrowDownCircle;
        }
        break;
    case Kind::comingSoon:
        text = L10nText::choose(m_lang, u"Coming soon"_s, u"Скоро"_s);
        color = QuorColors::orange();
        symbol = Symbol::sparkles;
        break;
    case Kind::notInstalled:
        text = L10nText::choose(m_lang, u"Available"_s, u"Доступно"_s);
        color = QuorColors::secondary();
        // The quiet form for a tool that is not installed: no symbol and a lighter weight, which
        // the lines after the switch apply.
        plain = true;
        break;
    }
    QFont font = m_badge->font();
    font.setWeight(plain ? QFont::Medium : QFont::Bold);
    m_badge->setFont(font);
    m_badge->setSymbol(plain ? QPixmap() : Symbols::pixmap(symbol, color, 11));
    m_badge->setColors(color, QuorColors::withAlpha(color, opacity));
    m_badge->setText(text);
}

// The size has three forms: the patch size with the full size in brackets, the full size alone, or
// nothing when the catalog gives none. In the last case palette and font stay as they were, which
// does not show because the label is hidden.
void AppCard::updateMeta()
{
    const bool delta = showsDelta(m_app, m_status, isOwnCard());
    const QString changelog = CatalogTexts::changelog(m_app, m_lang);
    QString size;
    QPalette pal = m_metaSize->palette();
    QFont font = m_metaSize->font();
    if (delta) {
        const QString word = L10nText::pick(m_lang, u"vs"_s, u"вместо"_s, u"ნაცვლად"_s);
        size = u"⚡ "_s + DownloadTelemetry::formatBytes(std::int64_t(m_app.updateSizeBytes), m_lang) + u" ("_s
            + word + u" "_s + DownloadTelemetry::formatBytes(std::int64_t(m_app.sizeBytes), m_lang) + u")"_s;
        pal.setColor(QPalette::WindowText, QuorColors::green());
        font.setWeight(QFont::DemiBold);
    } else if (m_app.sizeBytes != 0) {
        size = DownloadTelemetry::formatBytes(std::int64_t(m_app.sizeBytes), m_lang);
        pal.setColor(QPalette::WindowText, QuorColors::tertiary());
        font.setWeight(QFont::Normal);
    }
    m_metaSize->setPalette(pal);
    m_metaSize->setFont(font);
    m_metaSize->setText(size);
    m_metaSize->setProperty("delta", delta);
    m_metaSize->setVisible(!size.isEmpty());
    // The dot separates two texts, so it needs both of them.
    m_metaDot->setVisible(!size.isEmpty() && !changelog.isEmpty());
    m_metaChangelog->setText(changelog);
    m_metaChangelog->setVisible(!changelog.isEmpty());
    m_meta->findChild<QLabel*>(u"metaChangelogSymbol"_s)->setVisible(!changelog.isEmpty());
    // The delta counts by itself because it requires only the patch size: an entry with sizeBytes
    // 0 and no changelog still shows its line.
    m_meta->setVisible(m_app.sizeBytes != 0 || !changelog.isEmpty() || delta);
}

// Visibility follows the installed state alone; whether Install and Update can be pressed is
// decided in refreshJob(). The portal's own card gets Update but never Open, so once it is up to
// date only the menu button is left.
void AppCard::updateButtons()
{
    using Kind = InstalledStatus::Kind;
    const bool own = isOwnCard();
    const bool hasPage = !CatalogTexts::webAddress(m_app.pageURL).isEmpty();
    m_learnMore->setVisible(m_status.kind == Kind::comingSoon);
    m_install->setVisible(m_status.kind == Kind::notInstalled);
    m_website->setVisible(m_status.kind == Kind::notInstalled && hasPage);
    m_update->setVisible(m_status.kind == Kind::updateAvailable);
    m_open->setVisible(m_status.kind == Kind::installed && !own);
    m_menuButton->setVisible(m_status.kind == Kind::updateAvailable || m_status.kind == Kind::installed);

    m_learnMore->setText(L10nText::choose(m_lang, u"Learn More"_s, u"Подробнее"_s));
    m_install->setText(L10nText::choose(m_lang, u"Install"_s, u"Установить"_s));
    nameSymbolButton(m_website, L10nText::choose(m_lang, u"Open Website"_s, u"Открыть сайт"_s));
    m_menuButton->setAccessibleName(
        L10nText::pick(m_lang, u"More Actions"_s, u"Другие действия"_s, u"სხვა მოქმედებები"_s));
    m_update->setText(L10nText::choose(m_lang, u"Update"_s, u"Обновить"_s));
    m_open->setText(L10nText::choose(m_lang, u"Open"_s, u"Открыть"_s));
    nameSymbolButton(m_cancel, L10nText::choose(m_lang, u"Cancel"_s, u"Отменить"_s));
    // Named before its first job too; refreshJob() names it by the job's state.
    nameSymbolButton(m_pauseResume,
                     m_vm.isPaused() && isActive()
                         ? L10nText::choose(m_lang, u"Resume download"_s, u"Продолжить скачивание"_s)
                         : L10nText::choose(m_lang, u"Pause download"_s, u"Пауза скачивания"_s));
}

// clear() also deletes the old actions, as the menu owns them, and their connections go with them,
// so repeated calls do not pile up handlers. On the portal's own card the menu leaves out opening
// and rollback but still offers Finder and the website.
void AppCard::rebuildMenu()
{
    using Kind = InstalledStatus::Kind;
    m_menu->clear();
    const bool own = isOwnCard();
    if (m_status.kind == Kind::updateAvailable && !own) {
        QAction* action = m_menu->addAction(
            literal(L10nText::choose(m_lang, u"Open Current Version"_s, u"Открыть текущую версию"_s)));
        action->setObjectName(u"openCurrent"_s);
        connect(action, &QAction::triggered, this, &AppCard::openInstalledCopy);
    }
    if (m_installedLocation) {
        QAction* action = m_menu->addAction(
            literal(L10nText::choose(m_lang, u"Show in Finder"_s, u"Показать в Finder"_s)));
        action->setObjectName(u"showInFinder"_s);
        connect(action, &QAction::triggered, this, &AppCard::revealInstalledCopy);
    }
    if (m_canRollback && !own) {
        QAction* action = m_menu->addAction(literal(
            L10nText::choose(m_lang, u"Rollback to Previous Version"_s, u"Откатить на прошлую версию"_s)));
        action->setObjectName(u"rollback"_s);
        connect(action, &QAction::triggered, this, [this] { m_vm.rollback(m_app); });
    }
    const QString page = CatalogTexts::webAddress(m_app.pageURL);
    if (!page.isEmpty()) {
        m_menu->addSeparator();
        QAction* action
            = m_menu->addAction(literal(L10nText::choose(m_lang, u"Open Website"_s, u"Открыть сайт"_s)));
        action->setObjectName(u"openWebsite"_s);
        // The address is captured by value, so the item opens the page it was built for.
        connect(action, &QAction::triggered, this, [page] { QDesktopServices::openUrl(QUrl(page)); });
    }
}

void AppCard::refreshJob()
{
    const bool active = isActive();
    // The state object refuses a new job while any job holds the slot (also
    // between the tools of an update-all run), so the buttons say so.
    const bool anyJob = m_vm.activeAppID().has_value() || m_vm.isJobActive();
    // Any running job disables these two, also on cards whose tool is not the active one. Open and
    // the menu button stay usable.
    m_install->setEnabled(!anyJob);
    m_update->setEnabled(!anyJob);
    m_right->setCurrentWidget(active ? m_activeView : m_actions);
    // An idle card leaves the progress page with its last values. They are on the hidden page, and
    // the call that brings it back writes them again.
    if (!active) {
        // The stack takes the size of its current page.
        m_activeView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        m_actions->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        return;
    }
    // The reverse of the branch above. A stacked layout takes the largest size hint of its pages
    // but counts an ignored one as zero; without the swap the column would stay as wide as the
    // wider page.
    m_actions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_activeView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    const double progress = m_vm.activeProgress();
    // Values outside 0 to 1 are held at the ends: 1.3 gives 1000. In between the fraction is cut
    // off, so 0.4567 gives 456.
    m_progress->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
    const std::optional<DownloadTelemetry> telemetry = m_vm.activeTelemetry();
    const bool canPause = m_vm.canPauseActiveJob();
    m_pauseResume->setVisible(canPause);
    // The view model has one pause state for its one job. It can be applied here because the
    // return above has already sent away cards that do not own that job.
    if (m_vm.isPaused()) {
        m_pauseResume->setIcon(Symbols::icon(Symbol::playCircle, QuorColors::green(), 22));
        nameSymbolButton(m_pauseResume,
                         L10nText::choose(m_lang, u"Resume download"_s, u"Продолжить скачивание"_s));
        m_pauseResume->setProperty("paused", true);
    } else {
        m_pauseResume->setIcon(Symbols::icon(Symbol::pauseCircle, QuorColors::orange(), 22));
        nameSymbolButton(m_pauseResume, L10nText::choose(m_lang, u"Pause download"_s, u"Пауза скачивания"_s));
        m_pauseResume->setProperty("paused", false);
    }
    QPalette pal = m_statusLine->palette();
    // Telemetry, when there is any, takes precedence over the plain status sentence. The color
    // follows the pause flag inside the telemetry, while the button above follows the view
    // model's.
    if (telemetry) {
        m_statusLine->setText(telemetry->formattedLine(m_lang));
        pal.setColor(QPalette::WindowText,
                     telemetry->isPaused ? QuorColors::orange() : QuorColors::secondary());
    } else {
        m_statusLine->setText(m_vm.activeStatus(m_lang));
        pal.setColor(QPalette::WindowText, QuorColors::secondary());
    }
    m_statusLine->setPalette(pal);
}

void AppCard::togglePause()
{
    // The state object decides by the controller's own flag and publishes what
    // the controller then reports, so a request it ignored flips nothing.
    m_vm.togglePauseActiveJob();
    refreshJob();
}

// Changes nothing on the card itself. The buttons come back with the next refresh that finds this
// tool no longer active.
void AppCard::cancelJob()
{
    m_vm.cancelActiveJob();
}

// Passes the entry and not the stored location, which is only as recent as the last refresh().
void AppCard::openInstalledCopy()
{
    m_vm.openApp(m_app);
}

void AppCard::revealInstalledCopy()
{
    m_vm.revealInstalledApp(m_app);
}

void AppCard::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centered on its path, half of it on either side. The inset of 0.5 keeps
    // the stroke inside the widget; without it the outer half would be cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QuorColors::withAlpha(QuorColors::primary(), m_outlineOpacity), 1));
    p.setBrush(QuorColors::controlBackground());
    p.drawRoundedRect(r, 16, 16);
    QFrame::paintEvent(event);
}

// The flag changes at once while the outline follows over 140 ms. If the pointer leaves when the
// outline has reached 0.10, it runs from 0.10 back to 0.07.
void AppCard::setHovered(bool hovered)
{
    m_hovered = hovered;
    // From wherever the outline is now, so a quick pass in and out never jumps.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_outlineOpacity);
    m_hoverAnimation->setEndValue(hovered ? kHoveredOutline : kRestingOutline);
    m_hoverAnimation->start();
}

void AppCard::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QFrame::enterEvent(event);
}

// Moving onto a button or label inside the card does not count as leaving, as Qt sends no leave
// event to a parent when the pointer enters its child, so the outline holds.
void AppCard::leaveEvent(QEvent* event)
{
    setHovered(false);
    QFrame::leaveEvent(event);
}
