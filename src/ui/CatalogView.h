#pragma once

#include "core/CatalogModels.h"
#include "core/Localization.h"
#include "state/ToolFilter.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class AppCard;
class CapsuleLabel;
class ElidedLabel;
class EULAGateView;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class PillButton;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QuorPermissionsModel;
class QuorViewModel;
class Spinner;

namespace AppFilters {
QString rawValue(AppFilter filter);
std::optional<AppFilter> fromRawValue(const QString& raw);
QString title(AppFilter filter, AppLanguage language);
} // namespace AppFilters

// The content of the main window: the agreement gate until the current
// agreement is accepted, then the tool catalog: the header, the error banner,
// the summary and filter bar, the card list (or its placeholders) and the
// footer, each built and updated in a file of its own (CatalogHeader.cpp,
// CatalogErrorBanner.cpp, CatalogSummaryRow.cpp, CatalogCardList.cpp,
// CatalogFooter.cpp, CatalogGateHost.cpp); changes are coalesced here into one
// update per turn of the event loop. Everything
// shown is read from the state object (the installed state from its tool
// model) and the language holder; the view keeps only the filter and what it
// needs to rebuild quickly.
class CatalogView : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit CatalogView(QuorViewModel& vm, QWidget* parent = nullptr);
    ~CatalogView() override;

    bool isGateShown() const;
    AppFilter filter() const { return m_filter; }
    void setFilter(AppFilter filter);

    // "· Checked just now" under 60 seconds, else "· Checked at " and the short
    // time of the user's locale; nothing without a date.
    static std::optional<QString> formattedCheckTime(const std::optional<QDateTime>& date,
                                                     const QDateTime& now, AppLanguage language);
    // The footer's sentence: what closing the window does. With the setting on
    // but no tray on the desktop, closing minimizes the window.
    static QString footerBehaviorText(bool minimizeToTray, bool trayAvailable, bool autoUpdate,
                                      AppLanguage language);

    // Whether the desktop shows a tray now; asked again whenever the window
    // is activated (Qt announces no tray appearing or going). The default asks Qt.
    void setTrayAvailabilityProbe(std::function<bool()> probe);

    // The probe whose attention count the header's permissions button shows.
    void setPermissionsModel(QuorPermissionsModel* model);

    // Tests give their own clock; the default is the wall clock.
    void setClock(Clock clock);

    // The cards built so far, by catalog id (cards are built a few at a time
    // so the window keeps answering while a long catalog arrives).
    AppCard* card(const QString& appID) const;
    // True once every card of the current catalog exists and has read the
    // installed state.
    bool cardsComplete() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void gateShownChanged(bool shown);
    void settingsRequested();
    void securityRequested();
    void guideRequested();
    void permissionsRequested();
    void quitRequested();

private:
    enum Dirty : unsigned
    {
        header = 1,
        banner = 2,
        summary = 4,
        list = 8,
        cards = 16,
        jobs = 32,
        footer = 64,
        texts = 128,
        gate = 256,
        icons = 512,
        all = 0xffff,
    };

    void buildGate();
    void buildBody();
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildStatusBar();
    QWidget* buildListArea();
    QWidget* buildFooter();
    void schedule(unsigned dirty);
    void flush();
    void updateGate();
    void updateTexts();
    void retextHeader();
    void retextBanner();
    void retextFilterPicker();
    void retextCardList();
    void retextFooter();
    void updateHeader();
    void updateBanner();
    void updateSummary();
    void updateAutoUpdateBadge();
    void updateCheckTime();
    void updateFooter();
    void syncCards();
    void buildPendingCards();
    void startBuilding();
    bool waitsForFirstPaint();
    void updateListPage();
    void refreshCards();
    void refreshJobs();
    void scheduleCheckTimeTick();
    void changeEvent(QEvent* event) override;

    QuorViewModel& m_vm;
    QPointer<QuorPermissionsModel> m_permissionsModel;
    AppLanguage m_lang;
    AppFilter m_filter = AppFilter::all;
    ToolFilter* m_filterModel = nullptr;
    Clock m_clock;
    std::function<bool()> m_trayAvailable;
    unsigned m_dirty = 0;
    QTimer* m_flushTimer = nullptr;
    QTimer* m_checkTimeTimer = nullptr;
    QTimer* m_buildTimer = nullptr;
    bool m_windowPainted = false;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_gatePage = nullptr;
    EULAGateView* m_gate = nullptr;
    QWidget* m_body = nullptr;

    // Header
    QWidget* m_header = nullptr;
    CapsuleLabel* m_appVersion = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    PillButton* m_verification = nullptr;
    QPushButton* m_updateAll = nullptr;
    QToolButton* m_refresh = nullptr;
    Spinner* m_refreshSpinner = nullptr;
    QToolButton* m_permissions = nullptr;
    QToolButton* m_guide = nullptr;
    QToolButton* m_settings = nullptr;
    // Banner
    QWidget* m_bannerBox = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_dismiss = nullptr;
    // Summary and filter
    QHBoxLayout* m_statusRow = nullptr;
    QWidget* m_summaryPill = nullptr;
    Spinner* m_summarySpinner = nullptr;
    QLabel* m_summaryIcon = nullptr;
    ElidedLabel* m_summaryText = nullptr;
    CapsuleLabel* m_autoUpdateBadge = nullptr;
    QLabel* m_checkTime = nullptr;
    QButtonGroup* m_filterGroup = nullptr;
    // List
    QStackedWidget* m_listPages = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_cardList = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    QWidget* m_emptyFilter = nullptr;
    QLabel* m_emptyFilterText = nullptr;
    QPushButton* m_showAll = nullptr;
    QWidget* m_catalogPlaceholder = nullptr;
    Spinner* m_loadingSpinner = nullptr;
    QLabel* m_loadingText = nullptr;
    QLabel* m_lockIcon = nullptr;
    QLabel* m_refreshPrompt = nullptr;
    QPushButton* m_refreshCatalog = nullptr;
    // Footer
    QLabel* m_footerIcon = nullptr;
    QLabel* m_footerText = nullptr;
    QPushButton* m_appsFolder = nullptr;
    QPushButton* m_securityButton = nullptr;

    QHash<QString, AppCard*> m_cards;
    QList<CatalogApp> m_pending;
    // Cards whose installed state is to be read again, and cards of tools
    // that left the catalog, waiting to be destroyed.
    QList<QString> m_staleCards;
    QList<AppCard*> m_retired;
    QList<QString> m_order;
    QSet<QString> m_passing;
    bool m_gateShown = false;
};
