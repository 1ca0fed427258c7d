/*
 * Narrows the tool model to the rows that pass the chosen filter, judging each row by its
 * ToolState instead of by model roles.
 */
#include "state/ToolFilter.h"

#include "state/ToolModel.h"

ToolFilter::ToolFilter(ToolModel& tools, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_tools(tools)
{
    setSourceModel(&tools);
}

void ToolFilter::setFilter(AppFilter filter)
{
    if (filter == m_filter) {
        return;
    }
    // Stored before the invalidation, which makes the proxy judge the rows again with m_filter.
    m_filter = filter;
    invalidateRowsFilter();
}

bool ToolFilter::keepsSourceRow(int sourceRow) const
{
    return filterAcceptsRow(sourceRow, {});
}

bool ToolFilter::keeps(AppFilter filter, const ToolState& tool)
{
    switch (filter) {
    case AppFilter::all:
        return true;
    case AppFilter::installed:
        return tool.isInstalled();
    case AppFilter::available:
        return tool.status != ToolStatus::installed;
    }
    return true;
}

bool ToolFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // keepsSourceRow() passes its number on unchecked, so the range is tested before indexing.
    if (sourceParent.isValid() || sourceRow < 0 || sourceRow >= m_tools.tools().size()) {
        return false;
    }
    return keeps(m_filter, m_tools.tools()[sourceRow]);
}
