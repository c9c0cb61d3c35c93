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

QString AskCsvPath(QWidget* parent, const QString& suggestedName) {
    static QString folder = QDir::homePath();
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("导出CSV"), QDir(folder).filePath(suggestedName),
        QStringLiteral("CSV文件 (*.csv);;所有文件 (*.*)"));
    if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
    return path;
}

}  // namespace botsift::ui
