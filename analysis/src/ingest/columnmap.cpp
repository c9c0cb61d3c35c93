#include "botsift/ingest/columnmap.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "botsift/base/text.h"

namespace botsift {
namespace {

// The field names the analysis knows, by position; the eight shown ones and the request's
// cost set a column.
struct KnownField {
    std::string_view name;
    std::int32_t ColumnMap::*column;
};

constexpr KnownField kKnownFields[] = {
    {"date", &ColumnMap::FDateIndex},
    {"time", &ColumnMap::FTimeIndex},
    {"s-sitename", nullptr},
    {"s-ip", nullptr},
    {"cs-method", nullptr},
    {"cs-uri-stem", &ColumnMap::FURLIndex},
    {"cs-uri-query", nullptr},
    {"s-port", nullptr},
    {"cs-username", nullptr},
    {"c-ip", &ColumnMap::FClientIPIndex},
    {"cs(User-Agent)", &ColumnMap::FSpiderIndex},
    {"sc-status", &ColumnMap::FStatusIndex},
    {"sc-substatus", &ColumnMap::FSubStatusIndex},
    {"sc-win32-status", &ColumnMap::FWin32Index},
    {"sc-bytes", &ColumnMap::FBytesIndex},
    {"time-taken", &ColumnMap::FTimeTakenIndex},
};

}  // namespace

void ColumnMap::ApplyFieldsDirective(std::string_view line) {
    Reset();
    FieldSplitter splitter(line, ' ');
    RawField field;
    std::int64_t token = 0;
    std::int64_t named = 0;
    while (splitter.Next(field)) {
        const std::int64_t position = token++ - 1;
        if (position < 0) continue;  // the directive itself
        if (!field.slice.empty()) named = position + 1;
        // Names are ASCII; ignoring the case of a to z is what a locale comparison does
        // for them. A field with quote pairs holds a quote, which no name has.
        if (field.pairs) continue;
        for (const KnownField& known : kKnownFields) {
            if (AsciiEqualNoCase(field.slice, known.name)) {
                if (known.column != nullptr) this->*known.column = std::int32_t(position);
                break;
            }
        }
    }
    constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
    FFieldCount = std::int32_t(std::clamp<std::int64_t>(token - 1, 0, kMost));
    FNamedFieldCount = std::int32_t(std::min(named, kMost));
}

}  // namespace botsift
