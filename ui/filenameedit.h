#pragma once

// A one-line file-name box with a browse button at its right end: path completion from the
// file system while typing, an open-file dialog, dropped files, and pasted text cut at its
// first line break. Enter in it asks for the file to be used (Entered), unless it only picks a
// completion from the open list.

#include <QWidget>

class QDropEvent;
class QKeyEvent;
class QMouseEvent;

class QLineEdit;
class QToolButton;

namespace botsift::ui {

class FileNameEdit : public QWidget {
    Q_OBJECT
public:
    explicit FileNameEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void selectAll();

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_button; }

    // Opens the "Browse" dialog, starting from the box's text when it names a file.
    void Browse();

    // The text names a file as far as its characters go: not empty, and free of the characters
    // no file name may hold.
    static bool IsValidFileName(const QString& text);

signals:
    // Enter was pressed in the box.
    void Entered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What eventFilter does with a key, a press on the completion list and a drop: true when
    // the event is taken.
    bool OnKeyPress(QObject* watched, const QKeyEvent* key);
    bool OnPopupPress(QObject* watched, const QMouseEvent* press);
    bool OnDrop(QDropEvent* drop);
    QLineEdit* m_edit;
    QToolButton* m_button;
    QString m_lastFolder;  // where the last chosen file was
    bool m_picking = false;  // Enter went to the completion list: it picks, and no more
};

}  // namespace botsift::ui
