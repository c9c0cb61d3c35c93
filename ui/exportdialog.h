#pragma once

// What exporting asks of the user, and the path the core writes.

#include <QString>
#include <span>
#include <string>

#include "botsift/app/windowtexts.h"
#include "botsift/list/resultlist.h"

class QFileDialog;
class QWidget;

namespace botsift::ui {

// A path typed or chosen by the user, as the core opens it.
std::string PathBytes(const QString& path);

// The file dialogs' filters as QFileDialog takes them: "日志文件 (*.log);;所有文件 (*.*)".
QString NameFilters(std::span<const FileFilter> filters);

// Shows `dialog` as set up, and what the user chose in it: none when cancelled. Qt's own
// dialog (where the desktop offers none) opens wide enough to show its size, type and date
// columns whole.
QStringList ChooseFiles(QFileDialog& dialog);

// Asks where to save an export of that kind, starting from `suggestedName` in the folder of
// the last export; empty when the user cancels.
QString AskExportPath(QWidget* parent, ExportFormat format, const QString& suggestedName);
inline QString AskCsvPath(QWidget* parent, const QString& suggestedName) {
    return AskExportPath(parent, ExportFormat::kCsv, suggestedName);
}

}  // namespace botsift::ui
