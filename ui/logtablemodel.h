#pragma once

// The result list's model: the core's row store seen as a nine-column table. Texts are made
// only for the cells Qt asks for, so a list of millions of rows costs the store plus the view
// order (four bytes a row) and the few captions the user has edited.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "botsift/rowstore.h"

namespace botsift::ui {

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = kSubItemCount + 1;

    explicit LogTableModel(QObject* parent = nullptr);

    // The store the analysis appends to; between BeginUpdate() and EndUpdate() only.
    RowStore& Rows() { return m_rows; }
    void Clear();
    // Suspends and resumes showing the rows; suspensions nest.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return m_updateDepth > 0; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The text of column `column` of the row shown at `row`; the row's caption for column 0.
    QString CellText(int row, int column) const;
    bool RowIsOk(int row) const;

    // Bytes the model keeps besides the row store.
    std::size_t ExtraBytes() const;

    // The clipboard text for the rows shown at `rows`, in that order.
    QString CopyText(const std::vector<int>& rows) const;

private:
    std::size_t StoreRow(int row) const {
        return m_order.empty() ? std::size_t(row) : m_order[std::size_t(row)];
    }
    QString Caption(std::size_t storeRow) const;
    void AppendCaption(std::size_t storeRow, std::string& out) const;

    RowStore m_rows;
    std::vector<std::uint32_t> m_order;  // store row shown at each place; empty: file order
    std::unordered_map<std::uint32_t, QString> m_captions;  // edited captions, by store row
    int m_updateDepth = 0;
    int m_shownRows = 0;  // what the view has been told
};

}  // namespace botsift::ui
