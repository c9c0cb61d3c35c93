#pragma once

// How the result list orders its rows when a column header is clicked.
//
// Two cells compare as follows. A row without the cell sorts before every row that has it. A
// cell that is empty once blanks are trimmed sorts before any other. In a column of addresses
// (SortKeys::byAddress), cells that are IP addresses come next, by their address, IPv4 before
// IPv6, before any other text. When both cells begin
// with a number (digits with at most one "." or ",", cut back to the last digit) that reads as
// a decimal number with the user's decimal separator, the numbers decide; when they are equal,
// or when either cell has no such number, the whole texts compare by UTF-16 code unit. Rows
// that are still equal keep their previous order; descending order reverses every comparison.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "botsift/base/progress.h"

namespace botsift {

// The number a cell begins with, when it has one that reads with `decimalSeparator`.
bool LeadingNumber(std::string_view text, char decimalSeparator, double& number);

// The leading numbers of two cells that have one, compared exactly, however many digits
// they have: negative, zero or positive.
int CompareLeadingNumbers(std::string_view a, std::string_view b, char decimalSeparator);

// Sorts rows by one column's texts. Rows are named by their place in the present order.
class SortKeys {
public:
    // Gives the text of the row at a place again, for rows that tie on the bytes read so far.
    // It may be called from several threads at once, for different places; the text it returns
    // needs to stay valid only until it is called again on the same thread.
    using TextOf = std::function<std::string_view(std::uint32_t place)>;

    // Asks for the text of a place to be brought into the cache ahead of TextOf: first (stage
    // 0) what finds it, a little later (stage 1) the text itself.
    using Prefetch = std::function<void(std::uint32_t place, int stage)>;

    // `rows`: how many rows there are; each place from 0 to rows - 1 gets one key.
    SortKeys(std::size_t rows, char decimalSeparator, TextOf textOf, Prefetch prefetch = {});

    // The cells are client IPs: set before the keys are.
    bool byAddress = false;

    // The key of the row at `place`: a row without the cell, or the cell's text, which is
    // read during the call only. Calls for different places may run side by side.
    void SetMissing(std::size_t place);
    void Set(std::size_t place, std::string_view text);

    // The present places of the rows, in their new order. Rows that compare equal keep their
    // present order. Throws Cancelled between its steps once `progress` asks it to stop.
    std::vector<std::uint32_t> Sort(bool descending, Progress* progress = nullptr);

private:
    // A key holds 16 bytes of its text at a time, big-endian, in a form whose byte order is
    // UTF-16 code unit order, so comparisons never go back to the text; rows whose 16 bytes
    // agree are sorted again by the next 16, and so on.
    struct Key {
        std::uint64_t high;
        std::uint64_t low;
        double number;
        std::uint32_t place;
        std::uint8_t rank;     // 0 no cell, 1 blank, 2 text, 3 text with a leading number,
                               // 4 an IP address (high and low its 16 bytes, number 1 for IPv6)
        std::uint8_t more;     // the text goes on past the 16 bytes held
        std::uint8_t inexact;  // the number has more digits than `number` tells apart
    };
    static_assert(sizeof(Key) == 32);

    static void Load(Key& key, std::string_view text, std::size_t offset);
    int CompareExactly(const Key& a, const Key& b) const;
    // -1, 0 or 1 as `a` goes before, with or after `b`: by the bytes held (CompareText), or in
    // the first pass by the whole rules of the cells (CompareFirst).
    static int CompareText(const Key& a, const Key& b, bool descending);
    int CompareFirst(const Key& a, const Key& b, bool descending) const;
    // Keys from `begin` to `end` whose texts are to be compared again from `offset` on.
    struct Run {
        std::size_t begin, end, offset;
    };
    template <class Compare>
    void QueueUndecided(std::vector<Run>& runs, std::size_t begin, std::size_t end,
                        std::size_t offset, const Compare& compare) const;
    // Sorts each run further in, and the runs that still agree after that, until none is left.
    void Refine(std::vector<Run> runs, bool descending, Progress* progress);

    // Memory filled once per sort and dropped after it: in large pages where the system has
    // them, since touching millions of keys for the first time costs more than sorting them.
    class KeyArray {
    public:
        explicit KeyArray(std::size_t size);
        ~KeyArray();
        KeyArray(const KeyArray&) = delete;
        KeyArray& operator=(const KeyArray&) = delete;
        Key* data() const { return m_keys; }
        std::size_t size() const { return m_size; }
        Key& operator[](std::size_t i) const { return m_keys[i]; }
        Key* begin() const { return m_keys; }
        Key* end() const { return m_keys + m_size; }

    private:
        Key* m_keys = nullptr;
        std::size_t m_size = 0;
    };

    char m_separator;
    TextOf m_textOf;
    Prefetch m_prefetch;
    KeyArray m_keys;
};

}  // namespace botsift
