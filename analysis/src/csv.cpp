/*
 * Turns tables into CSV text and strings into JSON literals. The append functions write at the end
 * of the caller's string, so one buffer grows field by field and record by record. A CSV text
 * starts with the UTF-8 mark, then the captions, then the rows, and is complete in memory before
 * it is written to a file.
 */
#include "botsift/csv.h"

#include "botsift/platform.h"
#include "botsift/text.h"

namespace botsift {

namespace {

bool NeedsQuotes(std::string_view field) {
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // where the bytes not yet copied begin
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A whole character (no overlong form, surrogate or value past U+10FFFF) is copied
            // as it is.
            int need = 0;
            unsigned char low = 0, high = 0;
            // `need` counts the bytes after the lead byte, so the last of them, at i + need, must
            // still lie inside the text.
            bool valid = Utf8LeadByte(c, need, low, high) && i + std::size_t(need) < text.size();
            for (int k = 1; valid && k <= need; ++k) {
                const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
                valid = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
            }
            if (valid) {
                i += std::size_t(need) + 1;
                continue;
            }
        }
        out.append(text.data() + run, i - run);
        if (c >= 0x80) {
            out += "\xEF\xBF\xBD";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        // Only the one bad byte is passed over; those after it are judged afresh.
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void AppendCsvField(std::string& out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out += '"';
    // Copies up to and including each quote, then adds a second one: a"b becomes "a""b".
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

// An exception while the text is built or written leaves the file uncommitted.
void ExportCsv(const TextTable& table, const std::string& path) {
    platform::OutputFile file(path);
    file.Write(CsvText(table));
    file.Commit();
}

}  // namespace botsift
