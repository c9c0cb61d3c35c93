#include "botsift/csv.h"

#include "botsift/platform.h"

namespace botsift {

namespace {

bool NeedsQuotes(std::string_view field) {
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out += '"';
    for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
        out += field.substr(0, quote + 1);
        out += '"';
        field.remove_prefix(quote + 1);
    }
    out += field;
    out += '"';
}

void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        AppendCsvField(out, fields[i]);
    }
    out += "\r\n";
}

std::string CsvText(const TextTable& table) {
    std::string text(kUtf8Mark);
    AppendCsvRecord(text, table.captions);
    for (const std::vector<std::string>& row : table.rows) AppendCsvRecord(text, row);
    return text;
}

void ExportCsv(const TextTable& table, const std::string& path) {
    platform::OutputFile file(path);
    file.Write(CsvText(table));
    file.Commit();
}

}  // namespace botsift
