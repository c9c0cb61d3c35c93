#include "logtablemodel.h"

#include <QColor>
#include <QWidget>
#include <QLocale>
#include <limits>
#include <string>

#include "backgroundrun.h"

namespace botsift::ui {
namespace {

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<std::size_t> Place(std::optional<int> row) {
    if (!row) return std::nullopt;
    return std::size_t(*row);
}

}  // namespace

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogTableModel::Clear() {
    beginResetModel();
    m_list.Clear();
    m_shownRows = 0;
    endResetModel();
}

void LogTableModel::ReplaceRows(RowStore rows) {
    BeginUpdate();
    m_list.Clear();
    m_list.Rows() = std::move(rows);
    EndUpdate();
}

void LogTableModel::AppendRows(RowStore rows) {
    BeginUpdate();
    m_list.Rows().Splice(std::move(rows));
    EndUpdate();
}

void LogTableModel::ExportCsv(const std::string& path, const QString& what) const {
    Progress progress;
    RunInBackground(qobject_cast<QWidget*>(QObject::parent()), what, progress,
                    [&] { m_list.ExportCsv(path, &progress); });
}

void LogTableModel::BeginUpdate() {
    if (m_updateDepth++ == 0) beginResetModel();
}

void LogTableModel::EndUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth != 0) return;
    m_list.RowsReplaced();
    const std::size_t most = std::size_t(std::numeric_limits<int>::max());
    m_shownRows = int(m_list.size() < most ? m_list.size() : most);
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shownRows;
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString LogTableModel::CellText(int row, int column) const {
    std::string scratch;
    return FromUtf8(m_list.CellText(std::size_t(row), column, scratch));
}

bool LogTableModel::RowIsOk(int row) const { return !m_list.IsRed(std::size_t(row)); }

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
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
        default:
            return {};
    }
}

bool LogTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    m_list.SetCaption(std::size_t(index.row()), value.toString().toStdString());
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

void LogTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kColumns || m_updateDepth > 0) return;
    const char separator = DecimalSeparator();
    // Everything that allocates much happens before the views are told of a change: a failure
    // here leaves the list as it was.
    ResultList::PreparedSort sorted;
    Progress progress;
    RunInBackground(qobject_cast<QWidget*>(QObject::parent()), QStringLiteral("正在排序"), progress,
                    [&] {
                        sorted = m_list.PrepareSort(
                            ResultList::SortState{column, order == Qt::DescendingOrder}, separator,
                            &progress);
                    });

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    try {
        // Move the persistent indexes (the views' selection and current row) along.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            after.append(this->index(int(sorted.placeOf[std::size_t(index.row())]), index.column()));
        }
        m_list.CommitSort(std::move(sorted));
        changePersistentIndexList(before, after);
    } catch (...) {
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);  // nothing moved
        throw;
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

char LogTableModel::DecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 0x80 ? char(point[0].unicode()) : '.';
}

void LogTableModel::SetFilter(const ResultList::Filter& filter) {
    if (m_updateDepth > 0) return;
    // Worked out in full first: a failure leaves the list as it was.
    ResultList::PreparedFilter prepared;
    Progress progress;
    RunInBackground(qobject_cast<QWidget*>(QObject::parent()), QStringLiteral("正在筛选"), progress,
                    [&] { prepared = m_list.PrepareFilter(filter, DecimalSeparator(), &progress); });
    beginResetModel();
    m_list.CommitFilter(std::move(prepared));
    const std::size_t most = std::size_t(std::numeric_limits<int>::max());
    m_shownRows = int(m_list.size() < most ? m_list.size() : most);
    endResetModel();
}

QByteArray LogTableModel::CopyBytes(std::optional<int> selected) const {
    const ResultList::CopyPlan plan = m_list.PlanCopy(Place(selected));
    QByteArray bytes(qsizetype(plan.size), Qt::Uninitialized);
    m_list.WriteCopy(plan, bytes.data());
    return bytes;
}

QString LogTableModel::CopyText(std::optional<int> selected) const {
    return QString::fromUtf8(CopyBytes(selected));
}

}  // namespace botsift::ui
