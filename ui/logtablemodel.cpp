#include "logtablemodel.h"

#include <QColor>
#include <QLocale>
#include <charconv>
#include <limits>
#include <string>
#include <unordered_map>

#include "botsift/parallel.h"
#include "botsift/sorting.h"

namespace botsift::ui {

LogTableModel::LogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void LogTableModel::Clear() {
    beginResetModel();
    m_rows.Clear();
    m_order.clear();
    m_order.shrink_to_fit();
    m_captions.clear();
    m_shownRows = 0;
    endResetModel();
}

void LogTableModel::BeginUpdate() {
    if (m_updateDepth++ == 0) beginResetModel();
}

void LogTableModel::EndUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth != 0) return;
    if (!m_order.empty() && m_order.size() != m_rows.size()) {
        m_order.clear();  // rows came or went: back to file order
        m_order.shrink_to_fit();
    }
    const std::size_t most = std::size_t(std::numeric_limits<int>::max());
    m_shownRows = int(m_rows.size() < most ? m_rows.size() : most);
    endResetModel();
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shownRows;
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString LogTableModel::Caption(std::size_t storeRow) const {
    const auto edited = m_captions.find(std::uint32_t(storeRow));
    if (edited != m_captions.end()) return edited->second;
    return QString::number(RowStore::Number(storeRow));
}

void LogTableModel::AppendCaption(std::size_t storeRow, std::string& out) const {
    const auto edited = m_captions.find(std::uint32_t(storeRow));
    if (edited != m_captions.end()) {
        out += edited->second.toStdString();
        return;
    }
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, RowStore::Number(storeRow));
    out.append(digits, result.ptr);
}

QString LogTableModel::CellText(int row, int column) const {
    const std::size_t storeRow = StoreRow(row);
    if (column == 0) return Caption(storeRow);
    const std::string_view text = m_rows.SubItemText(storeRow, column - 1);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool LogTableModel::RowIsOk(int row) const { return m_rows.StatusIsOk(StoreRow(row)); }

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
    m_captions[std::uint32_t(StoreRow(index.row()))] = value.toString();
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole) {
        const std::string_view caption = kColumnCaptions[std::size_t(section)];
        return QString::fromUtf8(caption.data(), qsizetype(caption.size()));
    }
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
    const std::size_t count = std::size_t(m_shownRows);
    const QString point = QLocale().decimalPoint();
    const char separator =
        point.size() == 1 && point[0].unicode() < 0x80 ? char(point[0].unicode()) : '.';

    // A caption is the running number, or the text the user put in its place.
    std::unordered_map<std::uint32_t, std::string> edited;
    for (const auto& [row, caption] : m_captions) edited.emplace(row, caption.toStdString());
    const auto captionOf = [&](std::uint32_t storeRow, char(&digits)[24]) -> std::string_view {
        const auto found = edited.find(storeRow);
        if (found != edited.end()) return found->second;
        const auto end =
            std::to_chars(digits, digits + sizeof digits, RowStore::Number(storeRow)).ptr;
        return std::string_view(digits, std::size_t(end - digits));
    };
    SortKeys keys(count, separator, [&](std::uint32_t place) {
        const auto storeRow = std::uint32_t(StoreRow(int(place)));
        thread_local char digits[24];
        return column == 0 ? captionOf(storeRow, digits) : m_rows.SubItemText(storeRow, column - 1);
    });
    // Keys are read in store order, which walks the store's memory front to back.
    std::vector<std::uint32_t> placeOf;
    if (!m_order.empty()) {
        placeOf.resize(count);
        for (std::size_t place = 0; place < count; ++place)
            placeOf[m_order[place]] = std::uint32_t(place);
    }
    // Each key goes to its own place, so the store can be read in shares side by side.
    const auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t storeRow = begin; storeRow < end; ++storeRow) {
            const std::size_t place = placeOf.empty() ? storeRow : placeOf[storeRow];
            const auto row = std::uint32_t(storeRow);
            if (column == 0) {
                char digits[24];
                keys.Set(place, captionOf(row, digits));
            } else if (m_rows.SubItemCount(storeRow) < column) {
                keys.SetMissing(place);
            } else {
                keys.Set(place, m_rows.SubItemText(storeRow, column - 1));
            }
        }
    };
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    RunSideBySide(shares,
                  [&](std::size_t k) { fill(count * k / shares, count * (k + 1) / shares); });

    // Everything that allocates much happens before the views are told of a change: a failure
    // here leaves the list as it was.
    std::vector<std::uint32_t> sorted = keys.Sort(order == Qt::DescendingOrder);
    for (std::uint32_t& entry : sorted)
        entry = std::uint32_t(StoreRow(int(entry)));  // places to rows
    placeOf.resize(count);
    for (std::size_t place = 0; place < count; ++place)
        placeOf[sorted[place]] = std::uint32_t(place);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    try {
        // Move the persistent indexes (the views' selection and current row) along.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            after.append(this->index(int(placeOf[StoreRow(index.row())]), index.column()));
        }
        m_order = std::move(sorted);
        changePersistentIndexList(before, after);
    } catch (...) {
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);  // nothing moved
        throw;
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::size_t LogTableModel::ExtraBytes() const {
    std::size_t bytes = m_order.capacity() * sizeof(std::uint32_t);
    for (const auto& [row, caption] : m_captions)
        bytes += sizeof row + sizeof caption + 2 * std::size_t(caption.capacity());
    return bytes;
}

QString LogTableModel::CopyText(const std::vector<int>& rows) const {
    std::string text;
    AppendCopyHeader(text);
    for (const int row : rows) {
        const std::size_t storeRow = StoreRow(row);
        std::string caption;
        AppendCaption(storeRow, caption);
        AppendCopyRow(m_rows, storeRow, caption, text);
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace botsift::ui
