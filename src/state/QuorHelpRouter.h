#pragma once

#include "core/Localization.h"

#include <QObject>
#include <QString>
#include <array>
#include <optional>

// The named colours of the help sheets. The state layer has no colour type of
// its own; the views map each name to the toolkit's colour.
enum class QuorTint
{
    green,
    teal,
    blue,
    indigo,
    orange,
    purple,
    red,
    secondary
};

// The one object through which the window, the menus and the tray item open
// the quick guide and the permissions assistant. The window presents each
// sheet while its flag is true and sets the flag back to false when the sheet
// closes; everyone else only sets the flags, through the openers below.
//
// There is exactly one instance, made on first use and kept for the life of
// the process, because a menu command may come before any window exists.
// Main thread only.
class QuorHelpRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showGuide READ showGuide WRITE setShowGuide NOTIFY showGuideChanged)
    Q_PROPERTY(
        bool showPermissions READ showPermissions WRITE setShowPermissions NOTIFY showPermissionsChanged)
    Q_PROPERTY(GuideSection guideSection READ guideSection WRITE setGuideSection NOTIFY guideSectionChanged)

public:
    // The guide's sections, in sidebar order.
    enum class GuideSection
    {
        quickStart,
        deltaAndRollback,
        catalogSources,
        security,
        permissionsFaq
    };
    Q_ENUM(GuideSection)

    static constexpr std::array<GuideSection, 5> allSections {
        GuideSection::quickStart, GuideSection::deltaAndRollback, GuideSection::catalogSources,
        GuideSection::security, GuideSection::permissionsFaq
    };

    static QuorHelpRouter& shared();

    bool showGuide() const { return m_showGuide; }
    bool showPermissions() const { return m_showPermissions; }
    GuideSection guideSection() const { return m_guideSection; }

    void setShowGuide(bool show);
    void setShowPermissions(bool show);
    void setGuideSection(GuideSection section);

    // Every way into the guide: back to the quick start, show the guide, and
    // ask for the application to come to the front.
    void openGuide();
    // Every way into the permissions assistant: show it and ask for the
    // application to come to the front. The guide's section stays.
    void openPermissions();

    // The section's name, which is also its raw value ("quickStart", …).
    static QString rawValue(GuideSection section);
    // Exactly one of the five names; anything else gives nothing.
    static std::optional<GuideSection> sectionFromRawValue(const QString& raw);
    // The symbol name of the sidebar row ("bolt.fill", …).
    static QString symbolName(GuideSection section);
    static QuorTint tint(GuideSection section);
    // Title and subtitle with their own Georgian texts (never derived).
    static QString title(GuideSection section, AppLanguage language);
    static QString subtitle(GuideSection section, AppLanguage language);

    // "https://" + the maker's catalog host.
    static QString publicCatalogAddress();

Q_SIGNALS:
    void showGuideChanged(bool show);
    void showPermissionsChanged(bool show);
    void guideSectionChanged(QuorHelpRouter::GuideSection section);
    // An opener asks for the application to come in front of other
    // applications; the window (which owns the widgets) answers it.
    void activationRequested();

private:
    QuorHelpRouter();

    bool m_showGuide = false;
    bool m_showPermissions = false;
    GuideSection m_guideSection = GuideSection::quickStart;
};
