#pragma once

// Comma-separated values as RFC 4180 has them, in UTF-8 with a byte-order mark, so that
// spreadsheet programs read the Chinese texts right: fields that hold a comma, a double quote,
// CR or LF are quoted, with their quotes doubled, and every record ends with CR LF.

#include <string>
#include <string_view>
#include <vector>

namespace botsift {

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Whether a spreadsheet program would run the cell as a formula: it starts with "=", "+",
// "-", "@", a tab or CR, and is neither a plain number ("-12", "+3.5") nor minus signs alone
// (a log's empty field "-", the list's "--"). A log's URLs, agents and addresses are what the
// client sent, so every writer of cells puts kFormulaGuard before such a cell.
bool RunsAsFormula(std::string_view cell);
inline constexpr std::string_view kFormulaGuard = "'";

// Appends one field, after kFormulaGuard when it would run as a formula.
void AppendCsvField(std::string& out, std::string_view field);
// Appends `text` as a JSON string: in quotes, with quotes, backslashes and control characters
// escaped, and every byte that is not part of valid UTF-8 as U+FFFD, so that the output is
// valid JSON whatever the text holds.
void AppendJsonString(std::string& out, std::string_view text);
// Appends the fields of one record, separated by commas, and CR LF.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

// A table of texts: its captions and rows of as many cells.
struct TextTable {
    std::vector<std::string> captions;
    std::vector<std::vector<std::string>> rows;
};

// The table as a CSV file's bytes: the mark, the captions, then the rows.
std::string CsvText(const TextTable& table);
// Writes CsvText(table) to `path` through a file of a temporary name, renamed once complete;
// throws ExportError, leaving no file, on failure.
void ExportCsv(const TextTable& table, const std::string& path);

}  // namespace botsift
