#include "filenameedit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QValidator>

#include "botsift/app/windowtexts.h"
#include "botsift/list/resultlist.h"
#include "exportdialog.h"

namespace botsift::ui {
namespace {


// The inserted text as the box takes it.
QString CutAtLineBreak(const QString& text) {
    const std::string utf8 = text.toStdString();
    return QString::fromStdString(std::string(botsift::CutAtLineBreak(utf8)));
}

// Keeps line breaks out of the box: whatever is typed, pasted or dropped as text is cut at
// its first CR or LF. The validator sees the whole new text; what was put in is what lies
// between the parts it shares with the old text at the front and at the back.
class SingleLineValidator : public QValidator {
public:
    explicit SingleLineValidator(QLineEdit* edit) : QValidator(edit) {
        // The box already holds the new text when it asks; remember the one before.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_old = text; });
    }

    State validate(QString& input, int& pos) const override {
        if (!input.contains(QLatin1Char('\r')) && !input.contains(QLatin1Char('\n'))) {
            return Acceptable;
        }
        const QString& old = m_old;
        qsizetype front = 0;
        while (front < old.size() && front < input.size() && old[front] == input[front]) ++front;
        qsizetype back = 0;
        while (back < old.size() - front && back < input.size() - front &&
               old[old.size() - 1 - back] == input[input.size() - 1 - back]) {
            ++back;
        }
        const QString inserted = CutAtLineBreak(input.mid(front, input.size() - front - back));
        input = input.left(front) + inserted + input.right(back);
        pos = int(front + inserted.size());
        return Acceptable;
    }

private:
    QString m_old;
};

}  // namespace

FileNameEdit::FileNameEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);

    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setValidator(new SingleLineValidator(m_edit));
    // Files dropped anywhere on the box, button included, land in it.
    for (QWidget* part : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_edit),
                          static_cast<QWidget*>(m_button)}) {
        part->setAcceptDrops(true);
        part->installEventFilter(this);
    }
    setFocusProxy(m_edit);

    auto* files = new QFileSystemModel(this);
    files->setRootPath(QString());
    auto* completer = new QCompleter(files, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_edit->setCompleter(completer);
    completer->popup()->installEventFilter(this);  // after the completer's own: seen first

    m_button->setObjectName(QStringLiteral("browse"));
    m_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setToolTip(QString::fromUtf8(kBrowseTip.data(), qsizetype(kBrowseTip.size())));
    connect(m_button, &QToolButton::clicked, this, &FileNameEdit::Browse);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        if (m_picking) {
            m_picking = false;
            return;
        }
        emit Entered();
    });
}

QString FileNameEdit::text() const { return m_edit->text(); }

void FileNameEdit::setText(const QString& text) { m_edit->setText(text); }

void FileNameEdit::selectAll() { m_edit->selectAll(); }

bool FileNameEdit::IsValidFileName(const QString& text) {
    return botsift::IsValidFileName(text.toStdString());
}

void FileNameEdit::Browse() {
    const auto qtext = [](std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    };
    QFileDialog dialog(window(), qtext(kBrowseTitle));
    dialog.setNameFilter(NameFilters(kLogFileFilters));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_lastFolder.isEmpty()) dialog.setDirectory(m_lastFolder);
    const QString current = text();
    if (IsValidFileName(current)) {
        const QFileInfo info(current);
        const QString folder = info.path();
        if (current.contains(QDir::separator()) || current.contains(QLatin1Char('/'))) {
            if (QFileInfo(folder).isDir()) dialog.setDirectory(folder);
        }
        dialog.selectFile(info.fileName());
    }
    dialog.selectNameFilter(qtext(kLogFileFilters[0].name));
    const QStringList files = ChooseFiles(dialog);
    if (!files.isEmpty()) {
        const QString chosen = QDir::toNativeSeparators(files.constFirst());
        m_edit->setText(chosen);
        m_lastFolder = QFileInfo(chosen).absolutePath();
    }
    m_edit->setFocus();
}

bool FileNameEdit::OnKeyPress(QObject* watched, const QKeyEvent* key) {
    // The completion list passes Enter on to the box once it has picked its entry.
    if (watched == m_edit->completer()->popup() &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        QAbstractItemView* popup = m_edit->completer()->popup();
        m_picking = popup->isVisible() && popup->currentIndex().isValid();
    }
    if (watched == m_edit && key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
        Browse();
        return true;
    }
    return false;
}

bool FileNameEdit::OnPopupPress(QObject* watched, const QMouseEvent* press) {
    // A click outside the open completion list closes it and still reaches what was clicked:
    // one click on the analyse button starts one analysis.
    QAbstractItemView* popup = m_edit->completer()->popup();
    if (watched != popup || popup->rect().contains(press->position().toPoint())) return false;
    popup->hide();
    const QPoint global = press->globalPosition().toPoint();
    QWidget* target = QApplication::widgetAt(global);
    if (target == nullptr || target->window() != window()) return true;
    if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        // The list held the mouse: the button would never see this click end.
        QTimer::singleShot(0, button, &QAbstractButton::click);
    } else {
        QMouseEvent replay(QEvent::MouseButtonPress, target->mapFromGlobal(global),
                           press->globalPosition(), press->button(), press->buttons(),
                           press->modifiers());
        QApplication::sendEvent(target, &replay);
    }
    return true;
}

bool FileNameEdit::OnDrop(QDropEvent* drop) {
    if (!drop->mimeData()->hasUrls()) return false;
    for (const QUrl& url : drop->mimeData()->urls()) {
        if (url.isLocalFile()) {
            m_edit->setText(QDir::toNativeSeparators(url.toLocalFile()));
            break;
        }
    }
    drop->acceptProposedAction();
    return true;
}

bool FileNameEdit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            if (OnKeyPress(watched, static_cast<QKeyEvent*>(event))) return true;
            break;
        case QEvent::MouseButtonPress:
            if (OnPopupPress(watched, static_cast<QMouseEvent*>(event))) return true;
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop:
            if (OnDrop(static_cast<QDropEvent*>(event))) return true;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace botsift::ui
