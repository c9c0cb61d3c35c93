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
#include <string_view>
#include <vector>

namespace botsift {

// Compares two UTF-8 texts in the order of their UTF-16 code units: <0, 0 or >0.
int CompareUtf16Order(std::string_view a, std::string_view b);

// The number a cell begins with, when it has one that reads with `decimalSeparator`.
bool LeadingNumber(std::string_view text, char decimalSeparator, double& number);

class SortKeys {
public:
    explicit SortKeys(char decimalSeparator) : m_separator(decimalSeparator) {}

    void Reserve(std::size_t rows) { m_keys.reserve(rows); }
    // Keys are added in the rows' present order. `text` must stay valid until Sort() returns.
    void AddMissing(std::uint32_t row);
    void Add(std::uint32_t row, std::string_view text);

    // The rows in their new order.
    std::vector<std::uint32_t> Sort(bool descending);

private:
    struct Key {
        const char* text;
        std::uint32_t length;
        std::uint32_t row;
        double number;
        std::uint8_t rank;  // 0 no cell, 1 blank, 2 text, 3 text with a leading number
    };

    char m_separator;
    std::vector<Key> m_keys;
};

}  // namespace botsift
