#include "loglistview.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <algorithm>

#include "errorbox.h"
#include "logtablemodel.h"

namespace botsift::ui {
namespace {

constexpr int kColumnWidths[LogTableModel::kColumns] = {60, 180, 80, 80, 80, 80, 50, 80, 120};

// Draws the selection only while the list has the focus, so an unfocused list shows its rows
// in their own colours. The view paints a selected row's panel and each cell's item, text
// included, through the style; both see the selection removed here.
class FocusSelectionStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if ((element == PE_PanelItemViewRow || element == PE_PanelItemViewItem) &&
            HidesSelection(widget)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                QStyleOptionViewItem plain(*item);
                plain.state &= ~(State_Selected | State_HasFocus);
                QProxyStyle::drawPrimitive(element, &plain, painter, widget);
                return;
            }
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_ItemViewItem && HidesSelection(widget)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                QStyleOptionViewItem plain(*item);
                plain.state &= ~(State_Selected | State_HasFocus);
                QProxyStyle::drawControl(element, &plain, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    static bool HidesSelection(const QWidget* widget) {
        return widget != nullptr && qobject_cast<const LogListView*>(widget) != nullptr &&
               !widget->hasFocus();
    }
};

}  // namespace

LogListView::LogListView(QWidget* parent) : QTableView(parent) {
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setWordWrap(false);
    auto* style = new FocusSelectionStyle();
    style->setParent(this);
    setStyle(style);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    verticalHeader()->hide();
    // Every row is as high as the next: the view then never measures rows it does not show.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &LogListView::HeaderClicked);
}

void LogListView::setLogModel(LogTableModel* model) {
    m_model = model;
    setModel(model);
    for (int column = 0; column < LogTableModel::kColumns; ++column) {
        horizontalHeader()->resizeSection(column, kColumnWidths[column]);
    }
    connect(model, &QAbstractItemModel::modelReset, this, &LogListView::RowsReplaced);
}

void LogListView::RowsReplaced() {
    // New rows come in file order, and the next header click starts again at ascending.
    m_sortColumn = -1;
    horizontalHeader()->setSortIndicatorShown(false);
    if (m_model->Updating() || m_model->rowCount() == 0) return;
    // The first row becomes the current, selected one once the window is back in its loop.
    QTimer::singleShot(0, this, [this] {
        if (m_model->rowCount() == 0 || currentIndex().isValid()) return;
        const QModelIndex first = m_model->index(0, 0);
        selectionModel()->setCurrentIndex(
            first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
}

void LogListView::HeaderClicked(int column) {
    if (m_model == nullptr) return;
    if (column == m_sortColumn) {
        m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        m_sortColumn = column;
        m_sortOrder = Qt::AscendingOrder;
    }
    RunHandler(this, [&] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        m_model->sort(column, m_sortOrder);
        horizontalHeader()->setSortIndicator(column, m_sortOrder);
        horizontalHeader()->setSortIndicatorShown(true);
    });
}

QString LogListView::CopyText() const {
    std::vector<int> rows;
    if (selectionModel() != nullptr) {
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    if (rows.empty()) {
        rows.resize(std::size_t(m_model->rowCount()));
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
    }
    return m_model->CopyText(rows);
}

void LogListView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy && m_model != nullptr) {
        event->accept();
        RunHandler(this, [this] { QApplication::clipboard()->setText(CopyText()); });
        return;
    }
    QTableView::keyPressEvent(event);
}

void LogListView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void LogListView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

}  // namespace botsift::ui
