#pragma once

// The main window's list filter over the tool model: the rows a filter keeps,
// in catalog order.

#include <QSortFilterProxyModel>

class ToolModel;
struct ToolState;

// The list filter of the main window.
enum class AppFilter
{
    all,
    installed,
    available
};

class ToolFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ToolFilter(ToolModel& tools, QObject* parent = nullptr);

    AppFilter filter() const { return m_filter; }
    void setFilter(AppFilter filter);
    // Whether the source model's row passes the filter.
    bool keepsSourceRow(int sourceRow) const;
    // The rule itself: installed means a copy was found; available means no
    // readable installed version (not installed, or unreadable) or behind the catalog.
    static bool keeps(AppFilter filter, const ToolState& tool);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const ToolModel& m_tools;
    AppFilter m_filter = AppFilter::all;
};
