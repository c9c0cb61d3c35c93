#pragma once

// How the result list orders its rows when a column header is clicked.
//
// Two cells compare as follows. A row without the cell sorts before every row that has it. A
// cell that is empty once blanks are trimmed sorts before any other. When both cells begin
// with a number (digits with at most one "." or ",", cut back to the last digit) that reads as
// a decimal number with the user's decimal separator, the numbers decide; when they are equal,
// or when either cell has no such number, the whole texts compare by UTF-16 code unit. Rows
// that are still equal keep their previous order; descending order reverses every comparison.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace botsift {

// Compares two UTF-8 texts in the order of their UTF-16 code units: <0, 0 or >0.
int CompareUtf16Order(std::string_view a, std::string_view b);

// The number a cell begins with, when it has one that reads with `decimalSeparator`.
bool LeadingNumber(std::string_view text, char decimalSeparator, double& number);

// Sorts rows by one column's texts.
class SortKeys {
public:
    // Gives a row's text again, for rows that tie on the bytes read so far. The text it returns
    // needs to stay valid only until it is called again.
    using TextOf = std::function<std::string_view(std::uint32_t row)>;

    // `rows`: how many rows there are; each place from 0 to rows - 1 gets one key.
    SortKeys(std::size_t rows, char decimalSeparator, TextOf textOf);

    // The key of the row shown at `place` now: a row without the cell, or the cell's text,
    // which is read during the call only. Calls for different places may run side by side.
    void SetMissing(std::size_t place, std::uint32_t row);
    void Set(std::size_t place, std::uint32_t row, std::string_view text);

    // The rows in their new order. Rows that compare equal keep their present order.
    std::vector<std::uint32_t> Sort(bool descending);

private:
    // A key holds 16 bytes of its text at a time, big-endian, in a form whose byte order is
    // UTF-16 code unit order, so comparisons never go back to the text; rows whose 16 bytes
    // agree are sorted again by the next 16, and so on.
    struct Key {
        std::uint64_t high;
        std::uint64_t low;
        double number;
        std::uint32_t row;
        std::uint32_t place;
        std::uint8_t rank;  // 0 no cell, 1 blank, 2 text, 3 text with a leading number
        std::uint8_t more;  // the text goes on past the 16 bytes held
    };

    static void Load(Key& key, std::string_view text, std::size_t offset);

    char m_separator;
    TextOf m_textOf;
    std::vector<Key> m_keys;
};

}  // namespace botsift
