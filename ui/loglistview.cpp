/*
 * Shows the result list and hands the user's actions on: header clicks and menu choices go to the
 * controller, dropped files out as a signal, and copying to the model. The view does no sorting
 * itself. It asks the controller, and the model's reset and layout signals then bring back the new
 * order, the sort arrow and the current row. setLogModel has to run before the list is used, since
 * several handlers read the model directly. Row numbers here are places in the shown order, which
 * change with each sort or filter.
 */
#include "loglistview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QMenu>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QProxyStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "errorbox.h"
#include "logtablemodel.h"

namespace botsift::ui {
namespace {

// Draws the selection only while the list has the focus, so an unfocused list shows its rows
// in their own colours. The view paints a selected row's panel and each cell's item, text
// included, through the style; both see the selection removed here.
class FocusSelectionStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // The option is const and belongs to the caller, so the two flags are cleared in a copy. An
    // option of another type fails the cast and is drawn as it came.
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

    // The text colour is chosen from the selected flag too. Without this override an unfocused
    // list could draw highlighted text on a panel that is no longer highlighted.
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
    // setStyle does not take ownership, so the view is made the style's parent and deletes it.
    auto* style = new FocusSelectionStyle();
    style->setParent(this);
    setStyle(style);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);

    verticalHeader()->hide();
    // Every row is as high as the next: the view then never measures rows it does not show.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Taken from the font once, here: a font 16 pixels high gives rows of 20.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    // sectionClicked, which starts a sort, comes only from clickable sections.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &LogListView::HeaderClicked);
}

void LogListView::setLogModel(LogTableModel* model, Controller* controller) {
    m_model = model;
    m_controller = controller;
    setModel(model);
    // The header has its sections only once the model is set, so the widths have to come after
    // setModel.
    for (int column = 0; column < LogTableModel::kColumns; ++column) {
        horizontalHeader()->resizeSection(column, kListColumns[std::size_t(column)].width);
    }
    // Slots run in the order they were connected. As setModel has already connected the view's
    // own, the view and header have dealt with a reset before RowsReplaced runs.
    connect(model, &QAbstractItemModel::modelReset, this, &LogListView::RowsReplaced);
    connect(model, &QAbstractItemModel::layoutChanged, this, &LogListView::ShowSortIndicator);
    // A new order with no row selected is shown from its top, not where some row went.
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
        if (selectionModel() == nullptr || !selectionModel()->hasSelection()) scrollToTop();
    });
}

void LogListView::ShowSortIndicator() {
    const ResultList::SortState sort = m_model->List().sortState();
    if (sort.column >= 0) {
        horizontalHeader()->setSortIndicator(
            sort.column, sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    // A negative column means the list is unsorted, and the arrow is hidden.
    horizontalHeader()->setSortIndicatorShown(sort.column >= 0);
}

void LogListView::RowsReplaced() {
    // New rows come in file order, and the next header click starts again at ascending; a
    // filter keeps the sort.
    ShowSortIndicator();
    if (m_model->rowCount() == 0) return;
    // The first row becomes the current, selected one once the window is back in its loop.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the timer fires later: the rows may be gone, or a row may already
        // be current. Two resets in quick succession queue two calls, and the second finds the
        // first one's row and leaves it.
        if (m_model->rowCount() == 0 || currentIndex().isValid()) return;
        const QModelIndex first = m_model->index(0, 0);
        selectionModel()->setCurrentIndex(
            first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
}

// Needs setLogModel to have run, since ShowSortIndicator reads the model. The new arrow comes with
// the model's layoutChanged signal, not from here.
void LogListView::HeaderClicked(int column) {
    // The arrow stays where the last sort left it until this one has ended.
    ShowSortIndicator();
    if (m_controller != nullptr) m_controller->SortByColumn(column);
}

// selectedRows gives one index for each fully selected row, and single selection allows one row at
// most, so the first is the answer. No selection gives nullopt, which the copy calls take as every
// row.
std::optional<int> LogListView::SelectedRow() const {
    if (selectionModel() == nullptr) return std::nullopt;
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty()) return std::nullopt;
    return selected.constFirst().row();
}

QString LogListView::CopyText() const { return m_model->CopyText(SelectedRow()); }

void LogListView::keyPressEvent(QKeyEvent* event) {
    // Handled before the base class, whose own Ctrl+C would copy just the current cell's text.
    if (event == QKeySequence::Copy && m_model != nullptr) {
        event->accept();
        RunHandler(this, [this] {
            // UTF-8, made once straight into the buffer the clipboard keeps.
            auto* mime = new QMimeData;
            const QByteArray bytes = m_model->CopyBytes(SelectedRow());
            // The same bytes go under both type names, so a program asking for either finds them.
            // QByteArray shares its buffer, so the second entry does not copy the text.
            mime->setData(QStringLiteral("text/plain;charset=utf-8"), bytes);
            mime->setData(QStringLiteral("text/plain"), bytes);
            // The clipboard takes ownership of the mime object.
            QApplication::clipboard()->setMimeData(mime);
        });
        return;
    }
    QTableView::keyPressEvent(event);
}

bool LogListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && m_model != nullptr) {
        // A cell cut short by its column shows its whole text, as list views on Windows do.
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            // A cell with a tip of its own (a crawler's verdict) shows that.
            const QString tip = m_model->data(index, Qt::ToolTipRole).toString();
            if (!tip.isEmpty()) {
                // The cell's rectangle ties the tip to the cell: it goes away when the mouse
                // leaves it.
                QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
                return true;
            }
            const QString text = m_model->CellText(index.row(), index.column());
            // The width left for text once the style's margin plus one pixel is taken off each
            // side. A cell 100 wide with a margin of 2 leaves 100 - 2 * 3 = 94, so a text 95 wide
            // gets a tip and one 94 wide does not.
            const int room = visualRect(index).width() - 2 * (style()->pixelMetric(
                                                                  QStyle::PM_FocusFrameHMargin,
                                                                  nullptr, this) + 1);
            if (viewport()->fontMetrics().horizontalAdvance(text) > room) {
                QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
                return true;
            }
        }
        // Nothing to show here, so a tip left from another cell is taken down.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTableView::viewportEvent(event);
}

// The menu deletes itself when closed, so a caller must not keep the pointer past that. Without a
// controller it comes back empty.
QMenu* LogListView::ContextMenu(int row) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_controller == nullptr) return menu;
    // A negative row means no row; it must not reach the conversion to an unsigned type, where -1
    // would become a huge place.
    const std::optional<std::size_t> place =
        row >= 0 ? std::optional<std::size_t>(std::size_t(row)) : std::nullopt;
    for (const MenuEntry& entry : m_controller->ListMenu(place)) {
        if (entry.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(
            QString::fromUtf8(entry.text.data(), qsizetype(entry.text.size())));
        action->setObjectName(QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size())));
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        // Copied out of the entry because the action fires after this loop has ended; the lambda
        // keeps its own command and place.
        const ListCommand command = entry.command;
        connect(action, &QAction::triggered, this, [this, command, place] {
            RunHandler(this, [&] { m_controller->Command(command, place); });
        });
    }
    return menu;
}

void LogListView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        if (index.isValid()) {
            row = index.row();
            // The clicked row is selected first, so the highlight shows which row the menu is
            // about. A click below the rows leaves the selection alone and opens the menu with row
            // -1.
            selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    } else if (currentIndex().isValid()) {
        // The menu key: the menu opens at the current row.
        row = currentIndex().row();
        const QRect cell = visualRect(currentIndex());
        at = viewport()->mapToGlobal(cell.bottomLeft());
    }
    // popup returns at once, and the menu lives on until it closes.
    ContextMenu(row)->popup(at);
    event->accept();
}

namespace {

// Keeps local files only: a drop of one file and one web address gives a list of one. An empty
// result sends the drag handlers to the base class.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    return files;
}

}  // namespace

void LogListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTableView::dragEnterEvent(event);
}

// Accepting the entry is not enough: the base class would judge each move by what the model can
// take, and the model declares no support for files.
void LogListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTableView::dragMoveEvent(event);
}

void LogListView::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) {
        QTableView::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit FilesDropped(files);
}

void LogListView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // FocusSelectionStyle looks at the focus only while painting, so the rows must be repainted
    // when it changes.
    viewport()->update();
}

void LogListView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

}  // namespace botsift::ui
