/*
 * Keeps a list of rows that can be shown in another order than the one they are stored in, and
 * turns it into cell texts, sort orders and tab-separated text. A place is a position as shown, a
 * store row a position in `m_rows`; `m_order` leads from the first to the second and is empty
 * while both agree. Edited captions are kept by store row, so they follow their rows through a
 * sort. Sorting and copying each take two steps: a const one that computes a result, then one that
 * installs or writes it. The list must not change between the two.
 */
#include "botsift/resultlist.h"

#include <charconv>
#include <cstring>

#include "botsift/parallel.h"
#include "botsift/sorting.h"

namespace botsift {
namespace {

constexpr std::string_view kTab = "\t";
constexpr std::string_view kLineBreak = "\r\n";

// Appends to a buffer of known size, or only counts when there is none.
class Output {
public:
    explicit Output(char* out) : m_out(out) {}
    void Put(std::string_view text) {
        if (m_out != nullptr) {
            // The data of an empty view may be null, which memcpy must not be given even for zero
            // bytes.
            if (!text.empty()) std::memcpy(m_out + m_size, text.data(), text.size());
        }
        m_size += text.size();
    }
    std::size_t size() const { return m_size; }

private:
    char* m_out;
    std::size_t m_size = 0;
};

}  // namespace

void ResultList::Clear() {
    m_rows.Clear();
    m_captions.clear();
    RowsReplaced();
}

// The order and sort state describe the rows that were there before, so they go with them. Edited
// captions are not touched here; `Clear` drops them itself.
void ResultList::RowsReplaced() {
    m_order.clear();
    m_order.shrink_to_fit();
    m_sort = SortState{};
}

// The view points either into `m_captions` or into the caller's `digits`, so it lasts no longer
// than the one it came from. An edited caption wins even when it is empty.
std::string_view ResultList::Caption(std::size_t storeRow, char (&digits)[24]) const {
    if (!m_captions.empty()) {
        const auto edited = m_captions.find(std::uint32_t(storeRow));
        if (edited != m_captions.end()) return edited->second;
    }
    const char* end = std::to_chars(digits, digits + sizeof digits, RowStore::Number(storeRow)).ptr;
    return std::string_view(digits, std::size_t(end - digits));
}

std::string_view ResultList::CellText(std::size_t place, int column, std::string& scratch) const {
    const std::size_t storeRow = StoreRow(place);
    const int subItem = kListColumns[std::size_t(column)].subItem;
    if (subItem != kCaptionColumn) return m_rows.SubItemText(storeRow, subItem);
    char digits[24];
    const std::string_view caption = Caption(storeRow, digits);
    // An edited caption lives in the list and can be returned as it is. A number sits in the local
    // array, so it is moved to `scratch`, which outlives this call.
    if (caption.data() != digits) return caption;
    scratch.assign(caption);
    return scratch;
}

void ResultList::SetCaption(std::size_t place, std::string text) {
    m_captions[std::uint32_t(StoreRow(place))] = std::move(text);
}

// A second click on the sorted column turns its direction round; another column starts ascending.
ResultList::SortState ResultList::ClickedOrder(int column) const {
    if (column == m_sort.column) return SortState{column, !m_sort.descending};
    return SortState{column, false};
}

ResultList::PreparedSort ResultList::PrepareSort(SortState state, char decimalSeparator) const {
    PreparedSort sorted;
    sorted.state = state;
    const std::size_t count = size();
    const int subItem = kListColumns[std::size_t(state.column)].subItem;
    // Each thread has a buffer of its own, as keys may be asked for on several threads. The view
    // of a number caption holds until that thread's next call.
    SortKeys keys(count, decimalSeparator, [&](std::uint32_t place) {
        thread_local std::string scratch;
        return CellText(place, state.column, scratch);
    });
    // Keys are read in store order, which walks the store's memory front to back; each goes
    // to its own place, so the store can be read in shares side by side.
    std::vector<std::uint32_t> placeOf;
    // Turns `m_order` round: with {2, 0, 1}, place 0 shows store row 2, and `placeOf` becomes {1,
    // 2, 0}. It stays empty when places and store rows agree.
    if (!m_order.empty()) {
        placeOf.resize(count);
        for (std::size_t place = 0; place < count; ++place)
            placeOf[m_order[place]] = std::uint32_t(place);
    }
    const auto fill = [&](std::size_t begin, std::size_t end) {
        char digits[24];
        for (std::size_t storeRow = begin; storeRow < end; ++storeRow) {
            const std::size_t place = placeOf.empty() ? storeRow : placeOf[storeRow];
            if (subItem == kCaptionColumn) {
                keys.Set(place, Caption(storeRow, digits));
            } else if (m_rows.SubItemCount(storeRow) <= subItem) {
                // A row that ends before this column has no cell here, which is kept apart from a
                // cell with an empty text.
                keys.SetMissing(place);
            } else {
                keys.Set(place, m_rows.SubItemText(storeRow, subItem));
            }
        }
    };
    // Shares meet without gap or overlap: 100000 rows in 3 shares split at 33333 and 66666.
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    RunSideBySide(shares,
                  [&](std::size_t k) { fill(count * k / shares, count * (k + 1) / shares); });

    sorted.order = keys.Sort(state.descending);  // old places, in their new order
    // The vector is used again for the result: from here it leads from old place to new place.
    // With `m_order` {2, 0, 1} and old places sorted as {1, 2, 0}, `order` ends as store rows {0,
    // 1, 2} and `placeOf` as {2, 0, 1}. `StoreRow` still reads the old order, so this has to come
    // before `CommitSort`.
    sorted.placeOf = std::move(placeOf);
    sorted.placeOf.resize(count);
    for (std::size_t place = 0; place < count; ++place) {
        const std::uint32_t old = sorted.order[place];
        sorted.placeOf[old] = std::uint32_t(place);
        sorted.order[place] = std::uint32_t(StoreRow(old));
    }
    return sorted;
}

// Only moves and copies, so it cannot fail halfway. The sort must have been prepared from the
// present rows and order; its `placeOf` is left to the caller.
void ResultList::CommitSort(PreparedSort&& sorted) noexcept {
    m_order = std::move(sorted.order);
    m_sort = sorted.state;
}

// Measures with a null `out` and writes otherwise, through the same steps, so both give the same
// length. A row with fewer cells ends early, without tabs for the rest.
std::size_t ResultList::CopyLine(std::size_t storeRow, char* out) const {
    Output output(out);
    char digits[24];
    output.Put(Caption(storeRow, digits));
    std::array<std::string_view, kSubItemCount> texts;
    const int count = m_rows.SubItemTexts(storeRow, texts);
    for (int k = 0; k < count; ++k) {
        output.Put(kTab);
        output.Put(texts[std::size_t(k)]);
    }
    output.Put(kLineBreak);
    return output.size();
}

namespace {

// Every caption is followed by a tab, the last one too, unlike the lines of rows, where tabs only
// stand between texts.
std::size_t CopyHeader(char* out) {
    Output output(out);
    for (const ListColumn& column : kListColumns) {
        output.Put(column.caption);
        output.Put(kTab);
    }
    output.Put(kLineBreak);
    return output.size();
}

}  // namespace

ResultList::CopyPlan ResultList::PlanCopy(std::optional<std::size_t> selected) const {
    CopyPlan plan;
    plan.selected = selected;
    plan.size = CopyHeader(nullptr);
    if (selected) {
        plan.size += CopyLine(StoreRow(*selected), nullptr);
        return plan;
    }
    // Each row's length, read in store order; then where each line goes, in shown order.
    const std::size_t count = size();
    plan.startOf.resize(count);
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    RunSideBySide(shares, [&](std::size_t k) {
        for (std::size_t row = count * k / shares; row < count * (k + 1) / shares; ++row)
            plan.startOf[row] = CopyLine(row, nullptr);
    });
    std::uint64_t at = plan.size;
    // Each entry changes from a length to an offset. With a 20-byte header, lengths {30, 25} and
    // order {1, 0}, row 1 starts at 20, row 0 at 45, and the size is 75.
    for (std::size_t place = 0; place < count; ++place) {
        std::uint64_t& start = plan.startOf[StoreRow(place)];
        const std::uint64_t length = start;
        start = at;
        at += length;
    }
    plan.size = std::size_t(at);
    return plan;
}

// `out` needs room for `plan.size` bytes; no terminator is added. Each line has its own range of
// the buffer, so the shares can write at once.
void ResultList::WriteCopy(const CopyPlan& plan, char* out) const {
    const std::size_t header = CopyHeader(out);
    if (plan.selected) {
        CopyLine(StoreRow(*plan.selected), out + header);
        return;
    }
    const std::size_t count = plan.startOf.size();
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    RunSideBySide(shares, [&](std::size_t k) {
        for (std::size_t row = count * k / shares; row < count * (k + 1) / shares; ++row)
            CopyLine(row, out + plan.startOf[row]);
    });
}

std::string ResultList::CopyText(std::optional<std::size_t> selected) const {
    const CopyPlan plan = PlanCopy(selected);
    std::string text(plan.size, '\0');
    WriteCopy(plan, text.data());
    return text;
}

// An estimate: the map's own bookkeeping is not counted.
std::size_t ResultList::ExtraBytes() const {
    std::size_t bytes = m_order.capacity() * sizeof(std::uint32_t);
    for (const auto& [row, caption] : m_captions)
        bytes += sizeof row + sizeof caption + caption.capacity();
    return bytes;
}

std::string ApplicationTitle(std::string_view programPath) {
#if defined(_WIN32)
    constexpr std::string_view kSeparators = "/\\";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    const std::size_t slash = programPath.find_last_of(kSeparators);
    std::string_view name =
        slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // Cuts at the first dot, not the last: "Log.Tool.exe" gives "Log". Without a dot the whole
    // name stays.
    name = name.substr(0, name.find('.'));
    std::string title(name);
    // Past the first character, which may take several bytes.
    std::size_t i = title.empty() ? 0 : 1;
    while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
    for (; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = char(title[i] - 'A' + 'a');
    }
    return title;
}

// Adds a full stop after letters and digits, which sort above "."; a text ending in ".", "!" or
// ")" stays as it is, and so does an empty one.
std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // In UTF-8 a last byte above 0x7F ends a character above U+007F, which comes after ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::string_view CutAtLineBreak(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

// Looks at characters only. Backslash and colon are allowed on Windows, so a full path such as
// "C:\logs\a.txt" passes.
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
