#pragma once

// The result list's model: the controller's result list seen as a nine-column table. Texts
// are made only for the cells Qt asks for, so a list of millions of rows costs the store plus
// the view order (four bytes a row) and the few captions the user has edited.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <optional>

#include "botsift/app/controller.h"

namespace botsift::ui {

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = kListColumnCount;

    explicit LogTableModel(Controller& controller, QObject* parent = nullptr);

    const ResultList& List() const { return m_controller.List(); }

    // The controller's word that the shown rows change (every row, or only their order, the
    // views' selection and current row following each row to its new place).
    void BeginChange(ListChange change);
    void EndChange(ListChange change, const std::vector<std::uint32_t>* placeOf);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of column `column` of the row shown at `row`; the row's caption for column 0.
    QString CellText(int row, int column) const;
    bool RowIsOk(int row) const;

    // Bytes the list keeps besides the row store.
    std::size_t ExtraBytes() const { return List().ExtraBytes(); }

    // The Ctrl+C text of the row shown at `selected`, or of every row: as UTF-8, made straight
    // into the buffer the clipboard gets, and as a text.
    QByteArray CopyBytes(std::optional<int> selected) const;
    QString CopyText(std::optional<int> selected) const;

private:
    void CountShownRows();

    Controller& m_controller;
    int m_shownRows = 0;  // what the views have been told
};

}  // namespace botsift::ui
