// The error banner: the last failure, until the user dismisses it.

#include "state/QuorViewModel.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/Controls.h"
#include "ui/Palette.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// The outer widget holds the spacing around the red box, so hiding it removes the margins too and
// leaves no gap above the content.
QWidget* CatalogView::buildBanner()
{
    auto* outer = new QWidget(m_body);
    outer->setObjectName(u"errorBanner"_s);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(18, 10, 18, 0);
    auto* box = new RoundedPanel(12, outer);
    box->setColors(QuorColors::withAlpha(QuorColors::red(), 0.11),
                   QuorColors::withAlpha(QuorColors::red(), 0.22));
    m_bannerBox = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(
        CatalogParts::symbolLabel(box, u"errorIcon"_s, Symbol::warningTriangle, QuorColors::red(), 18));
    m_errorText = PlainText::plainLabel(box, u"errorText"_s);
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_errorText, 1);
    m_dismiss = new QPushButton(box);
    m_dismiss->setObjectName(u"dismiss"_s);
    // Only the view model is told; the banner itself disappears when updateBanner() next finds no
    // error.
    connect(m_dismiss, &QPushButton::clicked, this, [this] { m_vm.dismissError(); });
    row->addWidget(m_dismiss);
    outerLayout->addWidget(box);
    return outer;
}

void CatalogView::updateBanner()
{
    const std::optional<QString> error = m_vm.errorText(m_lang);
    // The box's parent is the outer widget from buildBanner(), so the box must stay its direct
    // child. Visibility follows whether there is a value, so an empty error text would still show
    // the banner.
    m_bannerBox->parentWidget()->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
}

void CatalogView::retextBanner()
{
    // The message is not renewed here: updateBanner() fetches it in the current language, so a
    // language change needs both.
    m_dismiss->setText(L10nText::choose(m_lang, u"Dismiss"_s, u"Скрыть"_s));
}
