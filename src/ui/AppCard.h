#pragma once

#include "core/CatalogModels.h"
#include "core/Localization.h"

#include <QFrame>
#include <QPointer>
#include <optional>

class CapsuleLabel;
class ElidedLabel;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuorViewModel;
class QVariantAnimation;
struct ToolState;

// The card of one catalog tool: icon, name, catalog version, status badge,
// summary, size-and-changelog line, external requirement, and on the right
// either the buttons for its state or, while its job runs, the progress with
// pause, resume and cancel. Keeps nothing but the hover flag: refresh()
// reads the tool's row of the state object's tool model and the job fields.
class AppCard : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(bool hovered READ isHovered)
    Q_PROPERTY(double outlineOpacity READ outlineOpacity)

public:
    struct InstalledStatus
    {
        enum class Kind
        {
            installed,
            updateAvailable,
            notInstalled,
            comingSoon,
        };
        Kind kind = Kind::notInstalled;
        QString installedVersion;
        QString latestVersion;
    };

    AppCard(const CatalogApp& app, QuorViewModel& vm, AppLanguage lang, QWidget* parent = nullptr);

    const CatalogApp& app() const { return m_app; }
    // A new catalog entry for the same id, or another language.
    void setApp(const CatalogApp& app);
    void setLanguage(AppLanguage lang);

    // Everything read again: installed state, rollback copy, job fields.
    void refresh();
    // Only the job fields (progress, status line, pause/resume, enabled
    // Install and Update).
    void refreshJob();
    // The icon from the shared cache, or its placeholder.
    void refreshIcon();

    bool isHovered() const { return m_hovered; }
    // The outline's opacity now; it eases between its resting and hover strengths.
    double outlineOpacity() const { return m_outlineOpacity; }
    InstalledStatus status() const { return m_status; }

    // What the card shows for the tool's installed state.
    static InstalledStatus installStatus(const ToolState& tool);
    // Whether the card shows the delta line for this status.
    static bool showsDelta(const CatalogApp& app, const InstalledStatus& status, bool isOwnCard);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void build();
    void setHovered(bool hovered);
    void applyTexts();
    void updateBadge();
    void updateMeta();
    void updateButtons();
    void rebuildMenu();
    void openInstalledCopy();
    void revealInstalledCopy();
    void togglePause();
    void cancelJob();
    bool isOwnCard() const;
    bool isActive() const;

    CatalogApp m_app;
    QuorViewModel& m_vm;
    AppLanguage m_lang;
    InstalledStatus m_status;
    bool m_canRollback = false;
    bool m_isOwn = false;
    bool m_isWaiting = false;
    std::optional<QString> m_installedLocation;
    bool m_hovered = false;
    double m_outlineOpacity = 0.07;
    QVariantAnimation* m_hoverAnimation = nullptr;

    QLabel* m_icon = nullptr;
    ElidedLabel* m_name = nullptr;
    CapsuleLabel* m_version = nullptr;
    CapsuleLabel* m_badge = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_meta = nullptr;
    QLabel* m_metaSize = nullptr;
    QLabel* m_metaDot = nullptr;
    ElidedLabel* m_metaChangelog = nullptr;
    CapsuleLabel* m_requirement = nullptr;
    QStackedWidget* m_right = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_learnMore = nullptr;
    QPushButton* m_install = nullptr;
    QPushButton* m_website = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_open = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
    QWidget* m_activeView = nullptr;
    QProgressBar* m_progress = nullptr;
    QToolButton* m_pauseResume = nullptr;
    QToolButton* m_cancel = nullptr;
    QLabel* m_statusLine = nullptr;
};
