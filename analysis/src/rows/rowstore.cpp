/*
 * Stores rows by column, with each cell as a small number that names a text in a dictionary, so a
 * text repeated in a column is kept once. `IdColumn` holds these numbers in chunks of a fixed row
 * count, each 1 to 4 bytes wide as its values need. The lowest values of a column stand for cells
 * without a text, and reading undoes the same offsets that appending adds. Appending and splicing
 * first intern texts and make room, which may fail, and then write values and raise `m_count`,
 * which may not. Stores can share one set of dictionaries, and then their numbers mean the same.
 */
#include "botsift/rows/rowstore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "botsift/rows/spiders.h"

namespace botsift {
namespace {

// The fewest bytes that hold `most`: 255 takes 1, 256 takes 2, 65536 takes 3.
unsigned WidthFor(std::uint32_t most) {
    return most < (1u << 8) ? 1 : most < (1u << 16) ? 2 : most < (1u << 24) ? 3 : 4;
}

// The ids that `from`'s texts have in `to`, each plus `offset`, by `from`'s id plus `offset`;
// the values below `offset` stand for themselves.
std::vector<std::uint32_t> Remap(const Dictionary& from, Dictionary& to, std::uint32_t offset) {
    // The low bits of an id name its shard, so ids have gaps. The entries of gaps stay 0, and no
    // row uses them.
    std::vector<std::uint32_t> map(std::size_t(from.Bound()) + offset, 0);
    for (std::uint32_t v = 0; v < offset; ++v) map[v] = v;
    from.ForEach([&](std::uint32_t id, std::string_view text) { map[id + offset] = to.Intern(text) + offset; });
    return map;
}

}  // namespace

IdColumn::IdColumn(IdColumn&& other) noexcept { *this = std::move(other); }

// Chunk memory is freed by hand, so this column's own goes first, and `other` is emptied so that
// no chunk has two owners.
IdColumn& IdColumn::operator=(IdColumn&& other) noexcept {
    if (this != &other) {
        Release();
        m_chunks = std::move(other.m_chunks);
        other.m_chunks.clear();
    }
    return *this;
}

// The pointer is cleared but the width stays, so a freed chunk can remain in the list without
// being released twice.
void IdColumn::Free(Chunk& chunk) {
    platform::FreeLarge(chunk.data, kChunkRows * chunk.width);
    chunk.data = nullptr;
}

void IdColumn::Release() {
    for (Chunk& chunk : m_chunks) Free(chunk);
    m_chunks.clear();
}

// Prepares rows `from` up to but not including `to` for values up to `most`, after which `Put`
// needs no memory there. Chunks only get wider here, never narrower. `from` may lie at most one
// chunk past the end, since chunks are added in order.
void IdColumn::MakeRoom(std::size_t from, std::size_t to, std::uint32_t most) {
    if (to <= from) return;
    const unsigned width = WidthFor(most);
    const std::size_t first = from >> kChunkShift, last = (to - 1) >> kChunkShift;
    bool ready = last < m_chunks.size();
    for (std::size_t c = first; ready && c <= last; ++c) ready = m_chunks[c].width >= width;
    if (ready) return;
    // The chunks to make, new or wider, are made first, so that a failure leaves the column as
    // it was.
    std::vector<Chunk> fresh(last + 1 - first);
    // Reserved before anything is changed, so that the `push_back` below cannot throw.
    m_chunks.reserve(last + 1);
    try {
        for (std::size_t c = first; c <= last; ++c) {
            if (c < m_chunks.size() && m_chunks[c].width >= width) continue;
            fresh[c - first].data = static_cast<std::uint8_t*>(platform::AllocateLarge(kChunkRows * width));
            fresh[c - first].width = width;
        }
    } catch (...) {
        for (Chunk& chunk : fresh) Free(chunk);
        throw;
    }
    for (std::size_t c = first; c <= last; ++c) {
        Chunk& made = fresh[c - first];
        // Null marks a chunk that was already wide enough.
        if (made.data == nullptr) continue;
        if (c == m_chunks.size()) {
            m_chunks.push_back(made);  // room was made
            continue;
        }
        // Each id again, wider.
        Chunk& old = m_chunks[c];
        // The whole chunk is converted, used rows or not. `value` starts at 0, so the bytes the
        // old width lacks are zero; copying the first `width` bytes relies on the low byte coming
        // first in memory.
        for (std::size_t i = 0; i < kChunkRows; ++i) {
            std::uint32_t value = 0;
            std::memcpy(&value, old.data + i * old.width, old.width);
            std::memcpy(made.data + i * width, &value, width);
        }
        Free(old);
        old = made;
    }
}

// Each turn handles the part that lies in one chunk. If chunks held 8 rows, 10 ids from row 6
// would be read as 2 and then 8.
void IdColumn::Read(std::size_t row, std::size_t n, std::uint32_t* out) const {
    while (n > 0) {
        const Chunk& chunk = m_chunks[row >> kChunkShift];
        const std::size_t within = row & (kChunkRows - 1);
        const std::size_t m = std::min(n, kChunkRows - within);
        const std::uint8_t* at = chunk.data + within * chunk.width;
        // Chosen anew for each chunk, as chunks of one column may differ in width.
        switch (chunk.width) {
            case 1:
                for (std::size_t i = 0; i < m; ++i) out[i] = at[i];
                break;
            case 2:
                for (std::size_t i = 0; i < m; ++i) {
                    std::uint16_t value;
                    std::memcpy(&value, at + 2 * i, 2);
                    out[i] = value;
                }
                break;
            case 3:
                // Four bytes at a time, masked, but for the last id, which may end the chunk.
                for (std::size_t i = 0; i + 1 < m; ++i) {
                    std::uint32_t value;
                    std::memcpy(&value, at + 3 * i, 4);
                    out[i] = value & 0xFFFFFF;
                }
                {
                    std::uint32_t value = 0;
                    std::memcpy(&value, at + 3 * (m - 1), 3);
                    out[m - 1] = value;
                }
                break;
            default:
                std::memcpy(out, at, 4 * m);
                break;
        }
        row += m;
        n -= m;
        out += m;
    }
}

// Frees only chunks that lie wholly below `row`. Their entries stay in the list, so the index of
// later chunks still holds, but the freed rows must not be read again.
void IdColumn::FreeBelow(std::size_t row) {
    for (std::size_t c = 0; c < (row >> kChunkShift) && c < m_chunks.size(); ++c) Free(m_chunks[c]);
}

void IdColumn::Truncate(std::size_t rows) {
    // Rounded up, so the chunk that holds the last kept row stays; 0 rows leave no chunk.
    const std::size_t chunks = (rows + kChunkRows - 1) >> kChunkShift;
    while (m_chunks.size() > chunks) {
        Free(m_chunks.back());
        m_chunks.pop_back();
    }
}

std::size_t IdColumn::Bytes() const {
    std::size_t bytes = 0;
    for (const Chunk& chunk : m_chunks) bytes += kChunkRows * chunk.width;
    return bytes;
}

// An upper bound taken from the widest chunk without reading any id: width 2 gives 65535, and an
// empty column 255. Width 4 stands apart because a shift by 32 bits is undefined.
std::uint32_t IdColumn::Most() const {
    unsigned width = 1;
    for (const Chunk& chunk : m_chunks) width = std::max(width, chunk.width);
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Copies the first `rows` ids of `from` to row `at` onwards. `MakeRoom` must have made the target
// wide enough before.
void IdColumn::CopyFrom(const IdColumn& from, std::size_t rows, std::size_t at) {
    for (std::size_t c = 0; c * kChunkRows < rows; ++c) {
        const std::size_t count = std::min(kChunkRows, rows - c * kChunkRows);
        const Chunk& in = from.m_chunks[c];
        std::size_t to = at + c * kChunkRows;
        // A chunk of `from` covers at most two of this column's.
        for (std::size_t done = 0; done < count;) {
            const Chunk& out = m_chunks[to >> kChunkShift];
            const std::size_t within = to & (kChunkRows - 1);
            const std::size_t n = std::min(count - done, kChunkRows - within);
            // Equal widths allow a plain copy of bytes; otherwise each id is read and written
            // again in the other width.
            if (in.width == out.width) {
                std::memcpy(out.data + within * out.width, in.data + done * in.width, n * in.width);
            } else {
                for (std::size_t i = 0; i < n; ++i) Put(to + i, from.Get(c * kChunkRows + done + i));
            }
            done += n;
            to += n;
        }
    }
}

RowStore::RowStore(RowStore&& other) noexcept { *this = std::move(other); }

RowStore& RowStore::operator=(RowStore&& other) noexcept {
    if (this != &other) {
        m_labels = std::move(other.m_labels);
        m_texts = std::move(other.m_texts);
        m_recent = std::move(other.m_recent);
        m_columns = std::move(other.m_columns);
        // The other store's count goes to 0 with its columns, so it is left empty and not with
        // rows it no longer has.
        m_count = std::exchange(other.m_count, 0);
        m_sources = std::move(other.m_sources);
        other.m_sources.clear();
    }
    return *this;
}

// For reading only: a store without texts gets a shared empty set, so nothing is allocated. `Own`
// is the one to call before adding.
const RowStore::Texts& RowStore::Known() const {
    static const Texts none;
    return m_texts ? *m_texts : none;
}

RowStore::Texts& RowStore::Own() {
    if (!m_texts) m_texts = std::make_shared<Texts>();
    return *m_texts;
}

// Afterwards an id means the same text in both stores, which lets `Splice` copy ids unchanged.
// This store should be empty: rows already here would keep ids of the texts that are dropped.
void RowStore::ShareTextsOf(RowStore& other) {
    Texts& texts = other.Own();
    for (Dictionary& column : texts.columns) column.Share();
    texts.agents.Share();
    texts.costs.Share();
    m_texts = other.m_texts;
}

void RowStore::SetSource(std::string_view name) {
    // A source that has no rows yet is renamed, so two sources set in a row do not start at the
    // same row.
    if (!m_sources.empty() && m_sources.back().first == m_count) {
        m_sources.back().name = name;
    } else {
        m_sources.push_back({m_count, std::string(name)});
    }
}

std::vector<RowStore::SourceRun> RowStore::SourceRuns() const {
    std::vector<SourceRun> runs;
    std::size_t at = 0;
    // Goes one past the last source to close its run. Sources at rows 3 ("a") and 5 ("b") with 9
    // rows give 0 to 3 without a name, 3 to 5 "a" and 5 to 9 "b". A source without rows gives no
    // run.
    for (std::size_t k = 0; k <= m_sources.size(); ++k) {
        const std::size_t end = k < m_sources.size() ? std::min(m_sources[k].first, m_count) : m_count;
        if (end > at) runs.push_back({at, end, k == 0 ? std::string_view() : std::string_view(m_sources[k - 1].name)});
        at = std::max(at, end);
    }
    return runs;
}

std::string_view RowStore::SourceOf(std::size_t row) const {
    // Finds the first source that starts after `row`; the one before it, if there is one, holds
    // the row.
    const auto after = std::upper_bound(m_sources.begin(), m_sources.end(), row,
                                        [](std::size_t r, const Source& source) { return r < source.first; });
    return after == m_sources.begin() ? std::string_view() : std::string_view(std::prev(after)->name);
}

// The labels stay, and `Splice` counts on that for a cleared store. Shared texts live on as long
// as another store holds them.
void RowStore::Clear() {
    for (IdColumn& column : m_columns) column.Release();
    m_texts.reset();
    m_recent.reset();
    m_count = 0;
    m_sources.clear();
}

// Drops what is needed only for adding; rows stay readable, and a later append builds it again.
// The dictionaries clear their tables without a lock, so no store that shares them may be adding
// at the same time.
void RowStore::Seal() noexcept {
    m_recent.reset();
    if (!m_texts) return;
    for (Dictionary& texts : m_texts->columns) texts.Seal();
    m_texts->agents.Seal();
    m_texts->costs.Seal();
}

// Needs `m_texts` and `m_recent` to exist and `n` to be at most `kMostAtOnce`. The column after
// the text columns stands for the costs.
void RowStore::InternColumn(std::size_t column, std::size_t n, const std::string_view* texts,
                            std::uint32_t* ids) {
    Dictionary& dictionary = column < kTextColumns ? m_texts->columns[column] : m_texts->costs;
    std::array<Recent::Slot, Recent::kSlots>& recent = m_recent->columns[column];
    // The texts added lately are known here, the last one best; the others are looked for
    // together.
    Recent::Slot& last = m_recent->last[column];
    std::uint64_t unknownHashes[kMostAtOnce];
    std::string_view unknown[kMostAtOnce], stored[kMostAtOnce];
    std::uint32_t unknownIds[kMostAtOnce];
    std::size_t unknownAt[kMostAtOnce];
    std::size_t unknowns = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Null data marks a slot never filled; an empty text that was stored has an address, so it
        // still matches.
        if (last.text.data() != nullptr && SameText(last.text, texts[i])) {
            ids[i] = last.id;
            continue;
        }
        const std::uint64_t hash = Dictionary::HashOf(texts[i]);
        // The low bits of the hash pick the one slot a text can be in, and a newer text simply
        // replaces the older. The text itself is compared too, since different texts can share a
        // hash.
        const Recent::Slot& known = recent[hash & (Recent::kSlots - 1)];
        if (known.hash == hash && known.text.data() != nullptr && SameText(known.text, texts[i])) {
            ids[i] = known.id;
            last = known;
            continue;
        }
        // A new text that comes twice in one batch is listed twice here, and the dictionary gives
        // both the same id.
        unknown[unknowns] = texts[i];
        unknownHashes[unknowns] = hash;
        unknownAt[unknowns++] = i;
    }
    if (unknowns == 0) return;
    dictionary.InternMany(unknowns, unknown, unknownHashes, unknownIds, stored);
    for (std::size_t u = 0; u < unknowns; ++u) {
        ids[unknownAt[u]] = unknownIds[u];
        // Keeps the dictionary's copy of the text, not the caller's, which may be gone by the next
        // call.
        recent[unknownHashes[u] & (Recent::kSlots - 1)] =
            Recent::Slot{unknownHashes[u], unknownIds[u], stored[u]};
    }
    last = recent[unknownHashes[unknowns - 1] & (Recent::kSlots - 1)];
}

// `rows` is the total after the addition, not the number added.
void RowStore::MakeRoom(std::size_t rows, const std::array<std::uint32_t, kColumns>& most) {
    for (std::size_t c = 0; c < kColumns; ++c) m_columns[c].MakeRoom(m_count, rows, most[c]);
}

void RowStore::Append(const RowCells& cells) { AppendMany(&cells, 1); }

void RowStore::AppendMany(const RowCells* cells, std::size_t count) {
    // Full batches are added one by one, so a failure in a later batch leaves the earlier ones in
    // the store.
    for (; count > kMostAtOnce; cells += kMostAtOnce, count -= kMostAtOnce) AppendMany(cells, kMostAtOnce);
    // Everything that can fail comes first, so a failure adds no row (a text added to a
    // dictionary is harmless).
    Own();
    if (!m_recent) m_recent = std::make_unique<Recent>();
    std::uint32_t values[kMostAtOnce][kColumns];
    std::string_view texts[kMostAtOnce];
    std::uint32_t ids[kMostAtOnce];
    std::size_t rowOf[kMostAtOnce];
    for (std::size_t slot = 0; slot < kTextColumns; ++slot) {
        // The spider item has no text column, so items after it sit one slot lower: slot
        // `kSpiderItem` holds item `kSpiderItem` + 1.
        const int k = slot < std::size_t(kSpiderItem) ? int(slot) : int(slot) + 1;
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const RowCells& row = cells[i];
            if (k >= row.count) {
                // Two ways to lack a text are kept apart: the row ends before this item, or the
                // item is marked absent within the row.
                values[i][slot] = kNoCell;
            } else if ((row.absent >> slot & 1) != 0) {
                values[i][slot] = kAbsentCell;
            } else {
                texts[n] = row.text[slot];
                rowOf[n++] = i;
            }
        }
        InternColumn(slot, n, texts, ids);
        for (std::size_t t = 0; t < n; ++t) values[rowOf[t]][slot] = kFirstText + ids[t];
    }
    // The costs, each as its word's eight bytes.
    char words[kMostAtOnce][sizeof(std::uint64_t)];
    std::size_t costed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // 0 means no cost, which is why the ids of costs are stored plus 1 below.
        values[i][kCostColumn] = 0;
        if (cells[i].cost.Empty()) continue;
        const std::uint64_t bits = cells[i].cost.Word();
        std::memcpy(words[costed], &bits, sizeof bits);
        // The views point into `words`, so each cost needs its own entry until `InternColumn` has
        // returned.
        texts[costed] = std::string_view(words[costed], sizeof bits);
        rowOf[costed++] = i;
    }
    InternColumn(kTextColumns, costed, texts, ids);
    for (std::size_t t = 0; t < costed; ++t) values[rowOf[t]][kCostColumn] = ids[t] + 1;
    std::array<std::uint32_t, kColumns> most{};
    for (std::size_t i = 0; i < count; ++i) {
        const RowCells& row = cells[i];
        values[i][kAgentColumn] = row.agent + 1;  // kNoAgent wraps to 0
        // 0 means the row ends before the spider item, 1 an unknown spider, and label 3 is stored
        // as 5. `SubItemText` reads it back the same way.
        values[i][kSpiderColumn] = row.count <= kSpiderItem ? 0
                                   : row.spider < 0         ? 1
                                                            : std::uint32_t(row.spider) + 2;
        for (std::size_t c = 0; c < kColumns; ++c) most[c] = std::max(most[c], values[i][c]);
    }
    // The last step that can fail. The largest value of each column decides how wide its chunks
    // must be.
    MakeRoom(m_count + count, most);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < kColumns; ++c) m_columns[c].Put(m_count + i, values[i][c]);
    }
    m_count += count;
}

// A source that starts exactly at `count` stays and names the rows added next. Texts no longer
// used remain in the dictionaries.
void RowStore::Truncate(std::size_t count) {
    if (count >= m_count) return;
    while (!m_sources.empty() && m_sources.back().first > count) m_sources.pop_back();
    m_count = count;
    for (IdColumn& column : m_columns) column.Truncate(count);
}

void RowStore::Splice(RowStore&& tail) {
    if (tail.m_count == 0) return;
    if (m_count == 0) {
        // The tail's rows name its labels; a store that has none of its own (a fresh or a
        // cleared one) takes them. So with the file they came from.
        if (!m_sources.empty() && (tail.m_sources.empty() || tail.m_sources.front().first != 0))
            tail.m_sources.insert(tail.m_sources.begin(), Source{0, m_sources.back().name});
        // Set aside because the move below overwrites the labels; they come back only if the tail
        // brings none.
        std::vector<std::string> labels = std::move(m_labels);
        *this = std::move(tail);
        if (m_labels.empty()) m_labels = std::move(labels);
        return;
    }
    // First every text of the tail takes its id here, and every room the moved rows need is
    // made; until that has succeeded, no row changes.
    std::vector<Source> sources = m_sources;
    // Sources of the tail move along with its rows: with 100 rows here, its row 0 becomes row 100.
    for (const Source& source : tail.m_sources) sources.push_back({m_count + source.first, source.name});
    std::array<std::vector<std::uint32_t>, kColumns> map;  // by the tail's value; none: the same
    std::array<std::uint32_t, kColumns> most{};
    // With the same dictionaries no map is made and the values are copied unchanged. The spider
    // column never has a map, so both stores must number their labels alike.
    if (m_texts != tail.m_texts) {
        Texts& mine = Own();
        const Texts& theirs = tail.Known();
        for (std::size_t slot = 0; slot < kTextColumns; ++slot)
            map[slot] = Remap(theirs.columns[slot], mine.columns[slot], kFirstText);
        map[kAgentColumn] = Remap(theirs.agents, mine.agents, 1);
        map[kCostColumn] = Remap(theirs.costs, mine.costs, 1);
    }
    for (std::size_t c = 0; c < kColumns; ++c) {
        // A map holds at least the values below its offset, so an empty one can only mean that
        // none was made. For a plain copy the bound by width is enough.
        most[c] = map[c].empty() ? tail.m_columns[c].Most()
                                 : *std::max_element(map[c].begin(), map[c].end());
    }
    MakeRoom(m_count + tail.m_count, most);

    // Nothing below fails; the tail's chunks are let go as they are read.
    for (std::size_t c = 0; c < kColumns; ++c) {
        IdColumn& to = m_columns[c];
        IdColumn& from = tail.m_columns[c];
        if (map[c].empty()) {
            to.CopyFrom(from, tail.m_count, m_count);
        } else {
            for (std::size_t row = 0; row < tail.m_count; ++row) {
                to.Put(m_count + row, map[c][from.Get(row)]);
                // Once the last row of a chunk is read, that chunk is freed, so the column is not
                // held twice in full while it moves.
                if ((row & (IdColumn::kChunkRows - 1)) == IdColumn::kChunkRows - 1) from.FreeBelow(row + 1);
            }
        }
        from.Release();
    }
    m_sources.swap(sources);
    m_count += tail.m_count;
    tail.Clear();
}

int RowStore::SubItemCount(std::size_t row) const {
    int count = 0;
    while (count < kSubItemCount && HasSubItem(row, count)) ++count;
    return count;
}

std::string_view RowStore::SubItemText(std::size_t row, int k) const {
    if (k < 0 || k >= kSubItemCount) return {};
    if (k == kSpiderItem) {
        const std::uint32_t value = m_columns[kSpiderColumn].Get(row);
        if (value == 0) return {};
        // A label number past the end of `m_labels` reads as unknown rather than out of range.
        return value == 1 || value - 2 >= m_labels.size() ? kUnknownSpider
                                                           : std::string_view(m_labels[value - 2]);
    }
    return CellText(k, Cell(row, k));
}

// Fills every text, also those past the returned count, which come out empty. `missing` only gains
// bits, one per item number, so the caller has to clear it first.
int RowStore::SubItemTexts(std::size_t row, std::array<std::string_view, kSubItemCount>& texts,
                           unsigned* missing, RequestCost* cost) const {
    if (cost != nullptr) *cost = CostOf(row);
    int count = kSubItemCount;
    for (int k = 0; k < kSubItemCount; ++k) {
        std::string_view& text = texts[std::size_t(k)];
        if (k == kSpiderItem) {
            text = SubItemText(row, k);
            if (m_columns[kSpiderColumn].Get(row) == 0) count = std::min(count, k);
            continue;
        }
        const std::uint32_t cell = Cell(row, k);
        // The smallest such item wins: if items 3 and 4 have no cell, the count is 3.
        if (cell == kNoCell) count = std::min(count, k);
        if (cell == kAbsentCell && missing != nullptr) *missing |= 1u << k;
        text = CellText(k, cell);
    }
    return count;
}

// Takes the value as stored in the cost column, so id 1 names the dictionary's text 0. Both 0 and
// an id the dictionary lacks give an empty cost. The eight bytes are copied out since their
// address need not be aligned.
RequestCost RowStore::CostNamed(std::uint32_t id) const {
    if (id == 0 || !Known().costs.Has(id - 1)) return RequestCost();
    const std::string_view word = Known().costs.Text(id - 1);
    std::uint64_t bits = 0;
    std::memcpy(&bits, word.data(), sizeof bits);
    return RequestCost(bits);
}

// The id returned is the plain one, as `RowCells::agent` takes it; `AppendMany` adds the 1.
std::uint32_t RowStore::InternAgent(std::string_view agent) { return Own().agents.Intern(agent); }

// The bytes of costs count in full, as they are not text of the rows. Stores that share
// dictionaries each count them whole.
std::size_t RowStore::OverheadBytes() const {
    std::size_t bytes = m_recent ? sizeof(Recent) : 0;
    for (const IdColumn& column : m_columns) bytes += column.Bytes();
    const Texts& texts = Known();
    for (const Dictionary& column : texts.columns) bytes += column.OverheadBytes();
    bytes += texts.agents.OverheadBytes() + texts.costs.OverheadBytes() + texts.costs.TextBytes();
    return bytes;
}

RequestCost RequestCost::Of(std::string_view timeTaken, std::string_view bytesSent) {
    // Digits up to `most`; nullopt for anything else.
    const auto number = [](std::string_view text, std::uint64_t most) -> std::optional<std::uint64_t> {
        if (text.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            // Capped after every digit, so a long number cannot overflow. The cap is one below the
            // marker for "none", so a huge value is never taken for a missing one.
            value = std::min(value * 10 + std::uint64_t(c - '0'), most);
        }
        return value;
    };
    const auto time = number(timeTaken, kNoTime - 1);
    const auto bytes = number(bytesSent, kNoBytes - 1);
    // Time sits above bit 40 and bytes below it: "15" and "1024" give 15 << 40 | 1024. An empty
    // text, "-" or "12a" gives the marker instead.
    return RequestCost(std::uint64_t(time.value_or(kNoTime)) << 40 | bytes.value_or(kNoBytes));
}

bool RowStore::StatusIsOk(std::size_t row) const {
    const std::uint32_t cell = Cell(row, kStatusItem);
    // Cells without a text lie below `kFirstText` and have no id to look up, so they count as not
    // OK.
    return cell >= kFirstText && AsciiEqualNoCase(TextsOf(kStatusItem).Text(cell - kFirstText), "200");
}

}  // namespace botsift
