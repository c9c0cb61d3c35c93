#include "botsift/base/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {

namespace {

bool NeedsQuotes(std::string_view field) {
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// Whether any of the eight bytes of `w` may need more than copying: a control character, a
// quote, a backslash, DEL or a byte above 0x7F. It may say so of bytes that do not (a byte
// 0x7E after one above 0x7F); never the other way round.
bool MayNeedEscaping(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto hasZero = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
    const std::uint64_t high = (w | (w + kOnes)) & kHighs;
    return (control | high | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // where the bytes not yet copied begin
    for (std::size_t i = 0; i < text.size();) {
        // Eight plain bytes at a time, as most of a log is; at the end, the last eight (the
        // bytes before i among them were plain).
        if (text.size() >= 8) {
            const std::size_t at = std::min(i, text.size() - 8);
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (!MayNeedEscaping(word)) {
                i = at + 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A whole character (no overlong form, surrogate or value past U+10FFFF) is copied
            // as it is.
            if (const std::size_t length = Utf8CharAt(text, i); length != 0) {
                i += length;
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
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

bool RunsAsFormula(std::string_view cell) {
    if (cell.empty()) return false;
    const char first = cell.front();
    if (first != '=' && first != '+' && first != '-' && first != '@' && first != '\t' &&
        first != '\r')
        return false;
    if (first == '-' && cell.find_first_not_of('-') == std::string_view::npos) return false;
    if (first != '+' && first != '-') return true;
    // A signed number: digits, at most one point among them.
    const std::string_view number = cell.substr(1);
    const std::size_t point = number.find('.');
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
    };
    if (point == std::string_view::npos) return !digits(number);
    return !(digits(number.substr(0, point)) && digits(number.substr(point + 1)));
}

void AppendCsvField(std::string& out, std::string_view field) {
    const bool guard = RunsAsFormula(field);
    if (!NeedsQuotes(field)) {
        if (guard) out += kFormulaGuard;
        out.append(field);
        return;
    }
    out += '"';
    if (guard) out += kFormulaGuard;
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
