#pragma once

// Logs kept compressed, as operators keep their old ones: gzip files (one member or several
// written one after another) and zip archives of logs. Both are known by their first bytes,
// whatever their names, and are read as streams of the logs' bytes, never expanded whole.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/ingest/bytesource.h"

namespace botsift {

enum class ArchiveKind { kNone, kGzip, kZip };

// What `file` is by its first bytes, which it reads; it is left at its start again.
ArchiveKind ArchiveKindOf(platform::InputFile& file);

// An archive stops when it expands to more than this many times its own bytes read: a log
// compresses to a tenth or a twentieth, a log of one request repeated every second to about
// a 150th, but a file made to fill the memory, of nothing or of log lines, goes further.
inline constexpr std::uint64_t kMostExpansion = 200;
// Expansion allowed beyond the ratio, so that a small archive of a very even log passes.
inline constexpr std::uint64_t kExpansionSlack = std::uint64_t(1) << 20;

// An archive expanded beyond its budget: the reading of the whole archive stops there.
class ArchiveTooLarge : public AnalysisError {
public:
    using AnalysisError::AnalysisError;
};

// "无法读完文件 "%s"：压缩数据已损坏或不完整，之前的请求已列出": the archive's full path (and
// entry).
[[noreturn]] void ThrowArchiveDamaged(std::string_view name);
// "无法读完文件 "%s"：解压后的数据超过压缩数据的200倍，之前的请求已列出" (ArchiveTooLarge).
[[noreturn]] void ThrowArchiveTooLarge(std::string_view name);

// What all the entries of one zip archive may expand to together, kMostExpansion times the
// archive's size: entries that share their data, or many small bombs, cannot add up past it.
// Shared by the threads that read its entries.
class ExpansionBudget {
public:
    explicit ExpansionBudget(std::uint64_t archiveBytes);
    // Takes `bytes` from the budget; throws ArchiveTooLarge, naming `name`, past its end.
    void Spend(std::uint64_t bytes, std::string_view name);

private:
    std::atomic<std::uint64_t> m_left;
};

// The bytes of the gzip file at `path`, every member of it in turn.
std::unique_ptr<ByteSource> OpenGzip(const std::string& path);

// One file in a zip archive.
struct ZipEntry {
    std::string name;            // its path in the archive, as UTF-8
    unsigned long method = 0;    // 0: stored, 8: deflated; others are not read
    bool encrypted = false;
    // Its data lies within another entry's: the same bytes listed twice, as a bomb does.
    bool overlaps = false;
    std::uint32_t crc = 0;       // of its bytes, as the archive lists it
    std::uint64_t dataStart = 0; // where its data lies in the archive's file (readable ones)
    std::uint64_t dataSize = 0;  // as the archive claims it

    bool Readable() const { return !encrypted && !overlaps && (method == 0 || method == 8); }
};

// The files of the zip archive at `path` (its folders left out), in the order of their
// names. A name not marked as UTF-8 is read as a log is: UTF-8 when it is, else in the
// system's code page. Throws AnalysisError when the archive cannot be read.
std::vector<ZipEntry> ZipEntries(const std::string& path);

// The bytes of one readable entry of the zip archive at `path`, read from the archive's file
// and expanded here: damage ends them after the last byte before it. Every byte expanded is spent from `budget`
// when one is given. At the end the bytes are checked against the entry's CRC.
std::unique_ptr<ByteSource> OpenZipEntry(const std::string& path, const ZipEntry& entry,
                                         std::shared_ptr<ExpansionBudget> budget = nullptr);

// Reads `source` on a thread of its own, some blocks ahead of the caller, so that expanding
// an archive overlaps the parsing of what it gave. Damage cuts the bytes given back to the
// end of the last whole line before it, so that no torn line is read as a request.
std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> source);

}  // namespace botsift
