// The footer: what closing the window does, the apps folder and the security sheet.

#include "state/QuorViewModel.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

// Works from its arguments alone, testing them in order of weight. Without minimizeToTray the
// other two flags are ignored: false, true, true still gives "Quits when window closes". With it,
// trayAvailable decides where the window goes and autoUpdate picks the second half of the
// sentence.
QString CatalogView::footerBehaviorText(bool minimizeToTray, bool trayAvailable, bool autoUpdate,
                                        AppLanguage language)
{
    if (!minimizeToTray) {
        return L10nText::choose(language, u"Quits when window closes"_s, u"Завершается при закрытии окна"_s);
    }
    if (!trayAvailable) {
        // No menu bar item to go to: closing minimizes the window. These
        // texts carry their own Georgian.
        if (autoUpdate) {
            return L10nText::pick<QString>(language,
                                           u"Minimizes the window on close · Silent updates active"_s,
                                           u"Сворачивается при закрытии · Тихие обновления активны"_s,
                                           u"დახურვისას ფანჯარა იკეცება · ჩუმი განახლებები აქტიურია"_s);
        }
        return L10nText::pick<QString>(language, u"Minimizes the window on close · Auto-updates paused"_s,
                                       u"Сворачивается при закрытии · Автообновления выключены"_s,
                                       u"დახურვისას ფანჯარა იკეცება · ავტოგანახლება შეჩერებულია"_s);
    }
    // Reached only when closing minimizes and there is a menu bar item to go to.
    if (autoUpdate) {
        return L10nText::choose(language, u"Minimizes to menu bar on close · Silent updates active"_s,
                                u"Сворачивается в строку меню при закрытии · Тихие обновления активны"_s);
    }
    return L10nText::choose(language, u"Minimizes to menu bar on close · Auto-updates paused"_s,
                            u"Сворачивается в строку меню при закрытии · Автообновления выключены"_s);
}

QWidget* CatalogView::buildFooter()
{
    auto* footer = new QWidget(m_body);
    footer->setObjectName(u"footer"_s);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(10);
    m_footerIcon = new QLabel(footer);
    m_footerIcon->setObjectName(u"footerIcon"_s);
    row->addWidget(m_footerIcon);
    m_footerText = PlainText::plainLabel(footer, u"footerText"_s);
    m_footerText->setFont(CatalogParts::scaledFont(font(), 0.85));
    CatalogParts::setTextColor(m_footerText, QuorColors::secondary());
    // The stretch gives the text all spare width, which keeps the two buttons at the right edge.
    row->addWidget(m_footerText, 1);
    m_appsFolder = new QPushButton(footer);
    m_appsFolder->setObjectName(u"appsFolder"_s);
    m_appsFolder->setIcon(Symbols::icon(Symbol::folder, QuorColors::secondary(), 14));
    connect(m_appsFolder, &QPushButton::clicked, this, [this] { m_vm.openAppsFolder(); });
    row->addWidget(m_appsFolder);
    m_securityButton = new QPushButton(footer);
    m_securityButton->setObjectName(u"securityButton"_s);
    m_securityButton->setIcon(Symbols::icon(Symbol::shieldCheck, QuorColors::secondary(), 14));
    // Passed on as a signal; the view does not open the sheet itself.
    connect(m_securityButton, &QPushButton::clicked, this, &CatalogView::securityRequested);
    row->addWidget(m_securityButton);
    return footer;
}

// Reads the settings and the tray state anew on each call, so it has to run after any of them
// changes, and after a language change too, since the sentence is written here and not in
// retextFooter().
void CatalogView::updateFooter()
{
    const bool minimize = m_vm.minimizeToTrayOnClose();
    // Asked once and used for both the icon and the text, so the two cannot disagree within one
    // update.
    const bool trayAvailable = m_trayAvailable();
    // The menu bar symbol needs both conditions: with minimizing on but no tray, the window symbol
    // is shown, matching the "Minimizes the window on close" text.
    m_footerIcon->setPixmap(Symbols::pixmap(minimize && trayAvailable ? Symbol::menuBar : Symbol::window,
                                            QuorColors::secondary(), 14));
    m_footerText->setText(footerBehaviorText(minimize, trayAvailable, m_vm.autoUpdateEnabled(), m_lang));
}

// Covers just the fixed button captions, which depend on nothing but the language.
void CatalogView::retextFooter()
{
    m_appsFolder->setText(L10nText::choose(m_lang, u"Apps Folder"_s, u"Папка утилит"_s));
    m_securityButton->setText(L10nText::choose(m_lang, u"Security"_s, u"Безопасность"_s));
}
