/*
 * Turns one snapshot of the application state into the tray icon's kind and an ordered list of
 * menu rows, without touching a tray or a widget. rows() builds the whole menu: it starts from
 * what statusRows() returns and appends the commands, some of which depend on the same counts and
 * flags. iconKind() reads the same state on its own and, like statusRows(), lets a running job
 * outrank waiting tools and ready updates. Rows carry their text unescaped; menuText() is a
 * separate step for the moment a text goes into a real menu item.
 */
#include "ui/TrayMenuRows.h"

#include "state/QuorViewModel.h"
#include "ui/GuideShortcut.h"

#include <cmath>

namespace {

// Disabled, and with its action left at none, so a status line can be read but not chosen.
TrayRow textRow(const QString& text)
{
    return TrayRow { .kind = TrayRow::Kind::text, .text = text, .enabled = false };
}

TrayRow button(const QString& text, TrayAction action)
{
    return TrayRow { .kind = TrayRow::Kind::button, .text = text, .action = action };
}

TrayRow separator()
{
    // The defaults of TrayRow already describe a separator: that kind, no text and no action.
    return TrayRow {};
}

// Dereferences activeAppID without a check, so it may be called only once the id is known to be
// set, as in statusRows(). An id that no catalog entry carries is shown itself, so the row still
// names the job.
QString activeName(const TrayMenuInput& input)
{
    for (const auto& entry : input.catalog) {
        if (entry.id == *input.activeAppID) {
            return entry.name;
        }
    }
    return *input.activeAppID;
}

} // namespace

namespace TrayMenu {

TrayIconKind iconKind(const TrayMenuInput& input)
{
    if (input.activeAppID) {
        return TrayIconKind::jobActive;
    }
    // Waiting tools and ready updates share one icon here, while statusRows() gives them different
    // texts.
    if (input.updatableCount > 0 || input.waitingCount > 0) {
        return TrayIconKind::updates;
    }
    return TrayIconKind::idle;
}

QList<TrayRow> statusRows(const TrayMenuInput& input, AppLanguage language)
{
    QList<TrayRow> rows;
    if (input.activeAppID) {
        // A progress of 0.125 becomes 12.5 and reads as 13%.
        const QString name = activeName(input);
        // std::lround rounds halves away from zero.
        const QString percent = QString::number(std::lround(input.activeProgress * 100)) + QLatin1Char('%');
        rows.append(textRow(
            L10nText::choose(language, QStringLiteral("Updating ") + name + QStringLiteral("… ") + percent,
                             QStringLiteral("Обновление ") + name + QStringLiteral("… ") + percent)));
        // The download sample takes the place of the status text, so at most one detail row
        // follows the title. An empty status adds no row.
        if (input.telemetryLine) {
            rows.append(textRow(*input.telemetryLine));
        } else if (!input.activeStatus.isEmpty()) {
            rows.append(textRow(input.activeStatus));
        }
        // Pausing depends on both the progress and whether a sample exists. The label changes with
        // isPaused, but the action is the same for both, so the receiver has to look at the state
        // itself.
        if (QuorViewModel::pauseOfferedAt(input.activeProgress, input.telemetryLine.has_value())) {
            rows.append(button(input.isPaused ? L10nText::choose(language, QStringLiteral("Resume Download"),
                                                                 QStringLiteral("Продолжить скачивание"))
                                              : L10nText::choose(language, QStringLiteral("Pause Download"),
                                                                 QStringLiteral("Пауза скачивания")),
                               TrayAction::pauseResume));
        }
        rows.append(button(L10nText::choose(language, QStringLiteral("Cancel Update"),
                                            QStringLiteral("Отменить обновление")),
                           TrayAction::cancelUpdate));
        // Leaving here keeps the waiting and ready texts out of the menu while a job runs.
        return rows;
    }
    // Waiting is tested before ready updates: with one tool waiting and three updatable, the
    // status shows the waiting text alone, yet rows() still offers "Update All (3)" if no job is
    // active.
    if (input.waitingCount > 0) {
        rows.append(textRow(L10nText::choose(language, QStringLiteral("Waiting for running app to close…"),
                                             QStringLiteral("Ожидание закрытия утилиты для обновления…"))));
        return rows;
    }
    if (input.updatableCount > 0) {
        const QString n = QString::number(input.updatableCount);
        rows.append(textRow(L10nText::choose(language, n + QStringLiteral(" update(s) ready"),
                                             QStringLiteral("Доступно обновлений: ") + n)));
        return rows;
    }
    rows.append(textRow(L10nText::choose(language, QStringLiteral("All tools up to date"),
                                         QStringLiteral("Все утилиты актуальны"))));
    // Reached only when nothing is active, waiting or updatable, so an old message never competes
    // with current news.
    if (input.lastSilentUpdateMessage) {
        rows.append(textRow(*input.lastSilentUpdateMessage));
    }
    return rows;
}

QList<TrayRow> rows(const TrayMenuInput& input, AppLanguage language)
{
    QList<TrayRow> rows = statusRows(input, language);
    rows.append(separator());
    rows.append(button(L10nText::choose(language, QStringLiteral("Open Zarvelline Quor"),
                                        QStringLiteral("Открыть Zarvelline Quor")),
                       TrayAction::openWindow));
    TrayRow check = button(L10nText::choose(language, QStringLiteral("Check for Updates"),
                                            QStringLiteral("Проверить обновления")),
                           TrayAction::checkForUpdates);
    // During a refresh the row is greyed, not left out, so the rows below it keep their places.
    check.enabled = !input.isRefreshing;
    rows.append(check);
    if (input.updatableCount > 0 && !input.activeAppID) {
        const QString n = QString::number(input.updatableCount);
        rows.append(button(L10nText::choose(language, QStringLiteral("Update All (") + n + QLatin1Char(')'),
                                            QStringLiteral("Обновить все (") + n + QLatin1Char(')')),
                           TrayAction::updateAll));
    }
    // The separator is added together with the tools; with none installed, two separators would
    // otherwise stand next to each other.
    if (!input.installed.isEmpty()) {
        rows.append(separator());
        for (const auto& tool : input.installed) {
            // An installed version that is absent is replaced by the catalog's, so the label has a
            // version in both cases.
            TrayRow open = button(tool.name + QStringLiteral(" · v")
                                      + tool.installedVersion.value_or(tool.catalogVersion),
                                  TrayAction::openTool);
            // Every tool row has the same action, and the id is what tells them apart.
            open.toolID = tool.id;
            rows.append(open);
        }
    }
    rows.append(separator());
    TrayRow silent = input.autoUpdateEnabled
        ? button(L10nText::choose(language, QStringLiteral("Silent Auto-Updates: On"),
                                  QStringLiteral("Тихие обновления: Вкл")),
                 TrayAction::toggleSilentUpdates)
        : button(L10nText::choose(language, QStringLiteral("Silent Auto-Updates: Off"),
                                  QStringLiteral("Тихие обновления: Выкл")),
                 TrayAction::toggleSilentUpdates);
    // The state is given twice, in the label and as a check mark, and both come from the same
    // flag.
    silent.checked = input.autoUpdateEnabled;
    rows.append(silent);
    rows.append(button(L10nText::choose(language, QStringLiteral("Open Apps Folder"),
                                        QStringLiteral("Открыть папку утилит")),
                       TrayAction::openAppsFolder));
    // These two carry their own Georgian texts. The guide names its shortcut
    // as this desktop writes it.
    const QString shortcut = QLatin1String(" (") + GuideShortcut::text() + QLatin1Char(')');
    const QString guide
        = L10nText::pick<QString>(language, QStringLiteral("Quick Guide") + shortcut,
                                  QStringLiteral("Гайд") + shortcut, QStringLiteral("გზამკვლევი") + shortcut);
    rows.append(button(guide, TrayAction::quickGuide));
    const QString permissions
        = L10nText::pick<QString>(language, QStringLiteral("macOS Permissions…"),
                                  QStringLiteral("Разрешения macOS…"), QStringLiteral("macOS ნებართვები…"));
    rows.append(button(permissions, TrayAction::permissions));
    rows.append(separator());
    rows.append(button(L10nText::choose(language, QStringLiteral("Quit Zarvelline Quor"),
                                        QStringLiteral("Выйти из Zarvelline Quor")),
                       TrayAction::quit));
    return rows;
}

QString menuText(const QString& text)
{
    QString safe = text;
    // "R&D<tab>x" becomes "R&&D x". The loop below replaces character by character, so a carriage
    // return followed by a line feed leaves two spaces.
    safe.replace(QLatin1Char('&'), QStringLiteral("&&"));
    for (QChar& c : safe) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            c = QLatin1Char(' ');
        }
    }
    return safe;
}

} // namespace TrayMenu
