#pragma once

// The result list: a report view over LogTableModel with grid lines, whole-row single
// selection whose highlight hides while the list lacks the focus, sorting on a header click
// (ascending, then descending on a second click on the same column), Ctrl+C copying, the
// number column editable in place, and a cell cut short by its column showing its whole text
// as a tooltip. Its context menu (right click or the menu key) filters the rows and asks the
// window for the crawler report and the CSV export.

#include <QTableView>

class QMenu;
#include <optional>

#include "botsift/app/controller.h"

namespace botsift::ui {

class LogTableModel;

class LogListView : public QTableView {
    Q_OBJECT
public:
    explicit LogListView(QWidget* parent = nullptr);

    // The model, and the controller its menu and header clicks go to.
    void setLogModel(LogTableModel* model, Controller* controller);
    LogTableModel* logModel() const { return m_model; }

    // What Ctrl+C puts on the clipboard: the captions, then the selected row, or every row
    // when none is selected.
    QString CopyText() const;
    // Sorts by a column as a click on its header does.
    void HeaderClicked(int column);

    // The context menu for the row shown at `row` (none: -1), as right-clicking it opens it.
    QMenu* ContextMenu(int row);

signals:
    // Files dropped onto the list, to be appended.
    void FilesDropped(const QStringList& files);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void RowsReplaced();
    void ShowSortIndicator();
    std::optional<int> SelectedRow() const;

    LogTableModel* m_model = nullptr;
    Controller* m_controller = nullptr;
};

}  // namespace botsift::ui
