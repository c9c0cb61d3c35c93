/*
 * Prepares file dialogs and turns their results into what the core takes. AskExportPath builds a
 * save dialog from the format's title and filters and runs it through ChooseFiles, which the
 * browse dialog for logs uses too.
 */
#include "exportdialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

namespace botsift::ui {

std::string PathBytes(const QString& path) {
#if defined(Q_OS_WIN)
    return path.toStdString();  // the core takes UTF-8 and widens it for Windows
#else
    // Elsewhere the path becomes the bytes the file system uses for names.
    return QFile::encodeName(path).toStdString();
#endif
}

QString NameFilters(std::span<const FileFilter> filters) {
    QStringList names;
    for (const FileFilter& filter : filters) {
        // The length is passed along, so the name need not end in a zero byte.
        names << QString::fromUtf8(filter.name.data(), qsizetype(filter.name.size()));
    }
    return names.join(QStringLiteral(";;"));
}

QStringList ChooseFiles(QFileDialog& dialog) {
    // Finds nothing when the desktop's own dialog is used, which is then left as it is.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 460)));
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString AskExportPath(QWidget* parent, ExportFormat format, const QString& suggestedName) {
    // Shared by all export formats until the program ends. It changes only after a file was
    // chosen, so cancelling keeps the earlier folder.
    static QString folder = QDir::homePath();
    const ExportKind kind = ExportKindOf(format);
    QFileDialog dialog(parent, QString::fromUtf8(kind.title.data(), qsizetype(kind.title.size())),
                       QDir(folder).filePath(suggestedName), NameFilters(kind.filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList chosen = ChooseFiles(dialog);
    if (chosen.isEmpty()) return {};
    folder = QFileInfo(chosen.constFirst()).absolutePath();
    return chosen.constFirst();
}

}  // namespace botsift::ui
