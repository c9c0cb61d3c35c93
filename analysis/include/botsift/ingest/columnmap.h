#pragma once

// The log header as the analysis reads it, and the column map it yields.

#include <array>
#include <cstdint>
#include <string_view>

namespace botsift {

// Line 0 must begin with this (50 characters), line 3 with kFieldsDirective.
inline constexpr std::string_view kSoftwareDirective =
    "#Software: Microsoft Internet Information Services";
inline constexpr std::string_view kFieldsDirective = "#Fields:";

// The result columns a data line feeds, in the order the row builder fetches them; this is
// also the order of a row's sub-items, except that the agent's place holds the spider type.
enum class Column : int { Url, Date, Time, Agent, Status, SubStatus, Win32, ClientIp };
inline constexpr int kColumnCount = 8;

// Where each shown field stands among a data line's space-separated fields; -1 when the
// #Fields: directive does not name it.
struct ColumnMap {
    std::int32_t FDateIndex = -1;
    std::int32_t FTimeIndex = -1;
    std::int32_t FURLIndex = -1;
    std::int32_t FSpiderIndex = -1;
    std::int32_t FStatusIndex = -1;
    std::int32_t FSubStatusIndex = -1;
    std::int32_t FWin32Index = -1;
    std::int32_t FClientIPIndex = -1;
    // Not shown in the list, but counted by the report when the log names them.
    std::int32_t FTimeTakenIndex = -1;
    std::int32_t FBytesIndex = -1;
    // How many fields the #Fields: line names (-1: none read), and how many without the
    // empty ones a trailing space gives it. A data line has one count or the other.
    std::int32_t FFieldCount = -1;
    std::int32_t FNamedFieldCount = -1;

    void Reset() { *this = ColumnMap{}; }

    // Sets the map from a #Fields: line: every field to -1, then each recognised name to its
    // position. Token 0 is the directive itself; an empty token still takes a position; a
    // name given twice takes its later position.
    void ApplyFieldsDirective(std::string_view line);

    // The indexes in Column order.
    std::array<std::int32_t, kColumnCount> InColumnOrder() const {
        return {FURLIndex,    FDateIndex,      FTimeIndex,  FSpiderIndex,
                FStatusIndex, FSubStatusIndex, FWin32Index, FClientIPIndex};
    }

    bool operator==(const ColumnMap&) const = default;
};

}  // namespace botsift
