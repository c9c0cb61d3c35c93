/*
 * Shows the controller's result list to Qt's views without copying it: text, colours and tips are
 * fetched from the list on request, and edits of column 0 go back through the controller. The row
 * count is the exception. It is held in m_shownRows, so the views go on seeing the count they were
 * last told even when the list has already grown. Each change is bracketed by BeginChange before
 * it and EndChange after it with the same ListChange, since Qt needs its reset and layout signals
 * in pairs.
 */
#include "logtablemodel.h"

#include <QColor>
#include <limits>
#include <string>

namespace botsift::ui {
namespace {

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// An empty row stays empty, which the copy functions use to mean the whole list. A negative row
// would wrap to a huge index, so callers pass rows from 0 up.
std::optional<std::size_t> Place(std::optional<int> row) {
    if (!row) return std::nullopt;
    return std::size_t(*row);
}

}  // namespace

LogTableModel::LogTableModel(Controller& controller, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller) {
    CountShownRows();
}

void LogTableModel::CountShownRows() {
    // Qt counts rows in int, so a longer list is cut at 2,147,483,647 rows. The comparison is made
    // in size_t, before the cast could overflow.
    const std::size_t most = std::size_t(std::numeric_limits<int>::max());
    m_shownRows = int(List().size() < most ? List().size() : most);
}

void LogTableModel::BeginChange(ListChange change) {
    // These two need no notice beforehand: EndChange emits dataChanged, or a whole insert pair
    // once the new count is known.
    if (change == ListChange::kCells || change == ListChange::kAppended) return;
    if (change == ListChange::kReordered) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    } else {
        beginResetModel();
    }
}

void LogTableModel::EndChange(ListChange change, const std::vector<std::uint32_t>* placeOf) {
    if (change == ListChange::kReset) {
        CountShownRows();
        endResetModel();
        return;
    }
    if (change == ListChange::kAppended) {
        // Rows after those shown: the views keep their place and selection.
        const int before = m_shownRows;
        const std::size_t most = std::size_t(std::numeric_limits<int>::max());
        const int after = int(List().size() < most ? List().size() : most);
        // Nothing new, or the int limit already reached: an insert whose last row lies before its
        // first is not allowed.
        if (after <= before) return;
        // With 100 rows told and 130 in the list, rows 100 to 129 are announced. m_shownRows must
        // change between the two calls, where Qt expects rowCount to change.
        beginInsertRows(QModelIndex(), before, after - 1);
        m_shownRows = after;
        endInsertRows();
        return;
    }
    if (change == ListChange::kCells) {
        // With no rows the lower corner would be row -1, an invalid index.
        if (m_shownRows > 0) {
            emit dataChanged(index(0, kSpiderColumn), index(m_shownRows - 1, kSpiderColumn),
                             {Qt::BackgroundRole, Qt::ToolTipRole});
        }
        return;
    }
    if (placeOf != nullptr) {
        // The views' selection and current row go where their rows went.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const std::size_t row = std::size_t(index.row());
            // placeOf is indexed by old row and gives the new one: if entry 2 holds 7, an index on
            // row 2 moves to row 7 in the same column. A row past its end gets an invalid index.
            // Both lists must keep the same length and order, as Qt pairs them by position.
            after.append(row < placeOf->size() ? this->index(int((*placeOf)[row]), index.column())
                                               : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shownRows;
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString LogTableModel::CellText(int row, int column) const {
    // Outlives the conversion, in case the text returned lies in it; FromUtf8 then copies the
    // bytes into the QString.
    std::string scratch;
    return FromUtf8(List().CellText(std::size_t(row), column, scratch));
}

bool LogTableModel::RowIsOk(int row) const { return !List().IsRed(std::size_t(row)); }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // Turns away indexes of other models and rows or columns out of range, so the casts below
    // never see a negative number.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return CellText(index.row(), index.column());
        case Qt::ForegroundRole:
            // The whole row is red unless its status is "200", a row without one included.
            return RowIsOk(index.row()) ? QColor(Qt::black) : QColor(255, 0, 0);
        case Qt::BackgroundRole:
            // A crawler found fake: its spider-type cell is marked, its text stays.
            if (index.column() == kSpiderColumn && List().IsFake(std::size_t(index.row()))) {
                return QColor(QRgb(kFakeCellColour));
            }
            return {};
        case Qt::ToolTipRole: {
            const std::string tip = List().CellTip(std::size_t(index.row()), index.column());
            if (!tip.empty()) return FromUtf8(tip);
            return {};
        }
        default:
            return {};
    }
}

bool LogTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    m_controller.SetCaption(std::size_t(index.row()), value.toString().toStdString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole) return FromUtf8(kListColumns[std::size_t(section)].caption);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags LogTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) flags |= Qt::ItemIsEditable;
    return flags;
}

QByteArray LogTableModel::CopyBytes(std::optional<int> selected) const {
    const ResultList::CopyPlan plan = List().PlanCopy(Place(selected));
    // The bytes start out undefined and plan.size fixes their number, so the list must not change
    // between planning and writing.
    QByteArray bytes(qsizetype(plan.size), Qt::Uninitialized);
    List().WriteCopy(plan, bytes.data());
    return bytes;
}

QString LogTableModel::CopyText(std::optional<int> selected) const {
    return QString::fromUtf8(CopyBytes(selected));
}

}  // namespace botsift::ui
