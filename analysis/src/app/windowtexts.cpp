/*
 * Makes the texts and file names that the windows show or suggest, and checks what is typed into a
 * file name box. The suggested export names take their stem from the log, folder or zip, fall back
 * to "botsift" when that gives none, and get their extension from ExportKindOf.
 */
#include "botsift/app/windowtexts.h"

#include <cstring>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "botsift/ingest/loading.h"

namespace botsift {

std::string ApplicationTitle(std::string_view programPath) {
    std::string_view name = platform::FileNameOf(programPath);
    // Cut at the first dot, so "BOTSIFT.2.EXE" gives "Botsift".
    name = name.substr(0, name.find('.'));
    std::string title(name);
    // Past the first character, which may take several bytes.
    std::size_t i = title.empty() ? 0 : 1;
    while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
    // Only ASCII capitals change; the bytes of longer UTF-8 characters lie outside that range.
    for (; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = char(title[i] - 'A' + 'a');
    }
    return title;
}

std::string SuggestedCsvName(std::string_view logPath) {
    return SuggestedExportName(logPath, ExportFormat::kCsv);
}

std::string SuggestedExportName(std::string_view logPath, ExportFormat format) {
    std::string_view name = platform::FileNameOf(logPath);
    // Cut at the last dot: "u_ex240101.log" gives "u_ex240101", and ".log" leaves nothing, so
    // "botsift" is used.
    name = name.substr(0, name.find_last_of('.'));
    std::string suggested(name.empty() ? std::string_view("botsift") : name);
    suggested += '.';
    suggested += ExportKindOf(format).extension;
    return suggested;
}

std::string SuggestedSpanName(std::string_view folder, const RowStore& rows, ExportFormat format) {
    const auto trimmed = [](std::string_view path) {
        // Makes "logs/" and "logs" give the same name. One character is kept, so a root stays a
        // root.
        while (path.size() > 1 && std::strchr(platform::kFolderSeparators, path.back()) != nullptr)
            path.remove_suffix(1);
        return path;
    };
    folder = trimmed(folder);
    std::string_view name = platform::FileNameOf(folder);
    const std::size_t dot = name.find_last_of('.');
    const bool zip = dot != std::string_view::npos && AsciiEqualNoCase(name.substr(dot), ".zip");
    if (zip) {
        name = name.substr(0, dot);  // the logs of a zip: the zip's name
    } else if (!platform::IsFolder(std::string(folder))) {
        const std::size_t slash = folder.find_last_of(platform::kFolderSeparators);
        name = slash == std::string_view::npos ? std::string_view()
                                               : platform::FileNameOf(trimmed(folder.substr(0, slash)));
    }
    // A drive ("C:") names no folder.
    if (!name.empty() && name.back() == ':') name = {};
    std::string suggested(name.empty() ? std::string_view("botsift") : name);
    // Only dates as IIS writes them go into the name: a log's text never makes it a path.
    const auto isDate = [](std::string_view text) {
        // Checks the form, not the calendar: what passes holds only digits and '-'.
        if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
        for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
            if (text[at] < '0' || text[at] > '9') return false;
        }
        return true;
    };
    std::string_view first;
    std::string_view last;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::string_view date = rows.SubItemText(row, kDateItem);
        if (!isDate(date)) continue;
        // Dates of this fixed form sort as text in the order of time. All rows are looked at, so
        // their order does not matter.
        if (first.empty() || date < first) first = date;
        if (last.empty() || date > last) last = date;
    }
    if (!first.empty()) {
        suggested += '_';
        suggested += first;
        // Two days of "site.zip" give "site_2024-03-01_2024-03-05.csv", a single one
        // "site_2024-03-01.csv".
        if (last != first) {
            suggested += '_';
            suggested += last;
        }
    }
    suggested += '.';
    suggested += ExportKindOf(format).extension;
    return suggested;
}

ExportKind ExportKindOf(ExportFormat format) {
    if (format == ExportFormat::kNdjson) return {kExportJsonTitle, kNdjsonFileFilters, "ndjson"};
    if (format == ExportFormat::kHtml) return {kExportPageTitle, kHtmlFileFilters, "html"};
    return {kExportTitle, kCsvFileFilters, "csv"};
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // In UTF-8 a last byte above 0x7F ends a character above U+007F, which comes after ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

// The result is a view into `text` and lasts no longer than it.
std::string_view CutAtLineBreak(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string StartFolder(std::string_view fileNameBoxText) {
    std::string path = UnquotedPath(fileNameBoxText);
    if (path.empty() || platform::IsFolder(path)) return path;
    const std::size_t slash = path.find_last_of(platform::kFolderSeparators);
    if (slash == std::string::npos) return {};
    // A file's folder (or the folder a mistyped name was typed in); a drive's root is "C:\\".
    path.resize(slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
    return platform::IsFolder(path) ? path : std::string();
}

// Looks only at the characters, so a path with folders passes, drive colon included; whether it
// exists is not asked.
bool IsValidFileName(std::string_view text) {
#if defined(_WIN32)
    constexpr std::string_view kNever = "/<>\"?*|";
#else
    // '/' separates folders here, as '\' does on Windows.
    constexpr std::string_view kNever = "<>\"?*|";
#endif
    return !text.empty() && text.find_first_of(kNever) == std::string_view::npos;
}

}  // namespace botsift
