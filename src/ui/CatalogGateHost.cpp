// The agreement gate, shown instead of the body until the current agreement is
// accepted.

#include "state/QuorViewModel.h"
#include "ui/CatalogView.h"
#include "ui/CatalogViewParts.h"
#include "ui/EULAGateView.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"

#include <QGridLayout>
#include <QStackedWidget>

using namespace Qt::Literals::StringLiterals;

void CatalogView::buildGate()
{
    m_gatePage = new QWidget(m_pages);
    m_gatePage->setObjectName(u"gatePage"_s);
    auto* gateGrid = new QGridLayout(m_gatePage);
    m_gate = new EULAGateView(
        QuorViewModel::appVersionString(),
        [this] {
            // The body is shown as the write is announced, before the work
            // that waited for the agreement starts.
            m_vm.acceptEULA();
        },
        [this] { Q_EMIT quitRequested(); }, m_gatePage);
    gateGrid->addWidget(m_gate, 0, 0, Qt::AlignCenter);
    m_pages->addWidget(m_gatePage);
}

void CatalogView::updateGate()
{
    // Exactly the current version, character for character: anything else
    // (an older date, a trailing space, "", nothing) shows the gate.
    const bool gate = !m_vm.isEULAAccepted();
    if (gate && !m_gatePage) {
        buildGate();
    } else if (!gate && !m_body) {
        buildBody();
        m_pages->addWidget(m_body);
        schedule(all);
    }
    if (gate == m_gateShown && m_pages->currentWidget() == (gate ? m_gatePage : m_body)) {
        return;
    }
    if (gate && !m_gateShown) {
        // Shown anew: the toggle must be ticked again.
        m_gate->reset();
    }
    m_gateShown = gate;
    m_pages->setCurrentWidget(gate ? m_gatePage : m_body);
    if (gate) {
        m_gate->setFocus();
    }
    Q_EMIT gateShownChanged(gate);
}
