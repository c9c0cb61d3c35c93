#pragma once

// The result list's model: the core's result list seen as a nine-column table. Texts are made
// only for the cells Qt asks for, so a list of millions of rows costs the store plus the view
// order (four bytes a row) and the few captions the user has edited.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <optional>

#include "botsift/resultlist.h"

namespace botsift::ui {

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = kListColumnCount;

    explicit LogTableModel(QObject* parent = nullptr);

    const ResultList& List() const { return m_list; }
    // The store the analysis appends to; between BeginUpdate() and EndUpdate() only.
    RowStore& Rows() { return m_list.Rows(); }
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
    // Shows only the rows that pass `filter`, in the present order.
    void SetFilter(const ResultList::Filter& filter);
    // Writes the shown rows to a CSV file off the window's thread; throws ExportError, or
    // Cancelled when the user stopped it.
    void ExportCsv(const std::string& path, const QString& what) const;
    // The rows of a new analysis take the place of the rows there; rows of more logs go
    // after them. Every row is then shown, in file order.
    void ReplaceRows(RowStore rows);
    void AppendRows(RowStore rows);

    // The text of column `column` of the row shown at `row`; the row's caption for column 0.
    QString CellText(int row, int column) const;
    bool RowIsOk(int row) const;

    // Bytes the model keeps besides the row store.
    std::size_t ExtraBytes() const { return m_list.ExtraBytes(); }

    // The Ctrl+C text of the row shown at `selected`, or of every row: as UTF-8, made straight
    // into the buffer the clipboard gets, and as a text.
    QByteArray CopyBytes(std::optional<int> selected) const;
    QString CopyText(std::optional<int> selected) const;

private:
    static char DecimalSeparator();

    ResultList m_list;
    int m_updateDepth = 0;
    int m_shownRows = 0;  // what the view has been told
};

}  // namespace botsift::ui
