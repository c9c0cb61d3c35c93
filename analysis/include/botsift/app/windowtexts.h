#pragma once

// The small text rules of the windows around the list, the same in every front end: the error
// box's caption and text, the names the exports suggest, the file-name box's input, and the
// file dialogs' titles, filters and starting folders.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "botsift/list/resultlist.h"
#include "botsift/rows/rowstore.h"

namespace botsift {

// The application's error box: its caption is the program file's name without its folder
// and from its first "." on, every character after the first in lower case (a to z); its
// text is the message with a "." added when its last character comes after "." in
// character-code order.
std::string ApplicationTitle(std::string_view programPath);
std::string ErrorBoxText(std::string_view message);

// The name the export suggests for the rows of the log at `logPath`: the log's name without
// its last extension, "botsift" when that leaves nothing, and ".csv".
std::string SuggestedCsvName(std::string_view logPath);
// The same for another format: the log's name with that format's extension.
std::string SuggestedExportName(std::string_view logPath, ExportFormat format);
// The name the export suggests for rows read from several logs: the name of the folder they
// came from (`folder`, or the folder holding the file at that path; a zip's own name), then the span of the
// rows' dates, "W3SVC1_2024-03-01_2024-03-14.csv", one date when all share it, none when no
// row has a date.
std::string SuggestedSpanName(std::string_view folder, const RowStore& rows, ExportFormat format);

// What typing, pasting or dropping text puts into the file-name box: the text up to its
// first CR or LF.
std::string_view CutAtLineBreak(std::string_view text);

// The file dialogs' titles and filters, the same in every front end: a filter's name as the
// dialog shows it, and its pattern.
struct FileFilter {
    std::string_view name;
    std::string_view pattern;
};
inline constexpr std::string_view kBrowseTitle = "浏览";
inline constexpr std::string_view kAppendTitle = "追加日志";
inline constexpr std::string_view kAppendFolderTitle = "追加文件夹";
inline constexpr std::string_view kExportTitle = "导出CSV";
inline constexpr std::array<FileFilter, 2> kLogFileFilters = {
    {{"日志文件 (*.log *.gz *.zip)", "*.log;*.gz;*.zip"}, {"所有文件 (*.*)", "*.*"}}};
inline constexpr std::array<FileFilter, 2> kCsvFileFilters = {
    {{"CSV文件 (*.csv)", "*.csv"}, {"所有文件 (*.*)", "*.*"}}};
inline constexpr std::string_view kExportJsonTitle = "导出JSON";
inline constexpr std::array<FileFilter, 2> kNdjsonFileFilters = {
    {{"JSON文件 (*.ndjson)", "*.ndjson"}, {"所有文件 (*.*)", "*.*"}}};

inline constexpr std::string_view kExportPageTitle = "导出HTML报告";
inline constexpr std::array<FileFilter, 2> kHtmlFileFilters = {
    {{"网页文件 (*.html)", "*.html"}, {"所有文件 (*.*)", "*.*"}}};

// The export dialog's title, filters and the extension it adds, by format.
struct ExportKind {
    std::string_view title;
    std::span<const FileFilter> filters;
    std::string_view extension;  // without its dot
};
ExportKind ExportKindOf(ExportFormat format);

// The browse dialog starts from the box's text when it is a valid file name: not empty, and
// free of the characters no file name may hold.
bool IsValidFileName(std::string_view text);

// The folder "追加日志…" and "追加文件夹…" open at: the file-name box's folder when it names
// one, else the folder holding its file; empty (the dialog's own choice) when neither is there.
std::string StartFolder(std::string_view fileNameBoxText);

// The browse button's tip.
inline constexpr std::string_view kBrowseTip = "浏览日志文件（Alt+↓）";

}  // namespace botsift
