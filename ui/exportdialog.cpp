#include "exportdialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace botsift::ui {

std::string PathBytes(const QString& path) {
#if defined(Q_OS_WIN)
    return path.toStdString();  // the core takes UTF-8 and widens it for Windows
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString NameFilters(std::span<const FileFilter> filters) {
    QStringList names;
    for (const FileFilter& filter : filters) {
        names << QString::fromUtf8(filter.name.data(), qsizetype(filter.name.size()));
    }
    return names.join(QStringLiteral(";;"));
}

QString AskExportPath(QWidget* parent, ExportFormat format, const QString& suggestedName) {
    static QString folder = QDir::homePath();
    const ExportKind kind = ExportKindOf(format);
    const QString path = QFileDialog::getSaveFileName(
        parent, QString::fromUtf8(kind.title.data(), qsizetype(kind.title.size())),
        QDir(folder).filePath(suggestedName), NameFilters(kind.filters));
    if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
    return path;
}

}  // namespace botsift::ui
