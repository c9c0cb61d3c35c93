/*
 * Gives the expanded bytes of gzip files and zip entries through one pull interface, where a read
 * of 0 bytes means the end. Listing a zip notes where the data of its entries lies; an entry is
 * later read straight from that place in the file and inflated here. Damage is told late: the
 * bytes expanded before it are handed out first, and a later read throws. Expansion is limited per
 * source and, through a shared budget, over several zip entries together. A source can also be
 * wrapped so that a thread of its own reads ahead, in blocks cut at line ends.
 */
#include "botsift/ingest/archive.h"

#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/ingest/decoding.h"

namespace botsift {
namespace {

constexpr std::size_t kArchiveInput = std::size_t(256) << 10;

// Where the bytes after the last LF of `text` begin; 0 when it has none.
std::size_t AfterLastLineEnd(const char* text, std::size_t size) {
    // Searches from the back, so it costs only the length of the unfinished last line: "ab\ncd"
    // gives 3.
    for (std::size_t i = size; i != 0; --i) {
        if (text[i - 1] == '\n') return i;
    }
    return 0;
}

// One step of inflating `stream`: what came of it.
enum class Inflated { kGoesOn, kEnded, kDamaged };
Inflated InflateStep(z_stream& stream) {
    switch (inflate(&stream, Z_NO_FLUSH)) {
        case Z_OK:
            return Inflated::kGoesOn;
        case Z_STREAM_END:
            return Inflated::kEnded;
        case Z_BUF_ERROR:
            // No progress: fine while it waits for input, damage with input left.
            return stream.avail_in != 0 ? Inflated::kDamaged : Inflated::kGoesOn;
        // Lack of memory says nothing about the data, so it is thrown and not counted as damage.
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            return Inflated::kDamaged;
    }
}

// The slack lets a small input expand by more than the ratio; a total exactly at the limit still
// passes.
bool ExpandedTooFar(std::uint64_t expanded, std::uint64_t compressed) {
    return expanded > compressed * kMostExpansion + kExpansionSlack;
}

[[noreturn]] void ThrowNotAZip(std::string_view fullPath) {
    throw AnalysisError(FileErrorText("无法读取文件", fullPath, "不是完整的zip压缩文件"));
}

// Expands a gzip file of one or more members into one continuous stream. zlib's state is tied to
// the address of `m_stream`, so the object can be neither copied nor moved.
class GzipSource final : public ByteSource {
public:
    explicit GzipSource(const std::string& path)
        : m_file(path), m_input(std::make_unique_for_overwrite<char[]>(kArchiveInput)) {
        // Adding 16 to the window bits makes zlib expect a gzip header and check the CRC and
        // length after the data, so a wrong checksum also arrives as damage.
        if (inflateInit2(&m_stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~GzipSource() override { inflateEnd(&m_stream); }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    std::size_t Read(char* buffer, std::size_t capacity) override {
        // The bytes expanded before damage were given first; the damage is told now.
        if (m_damaged) Damaged();
        if (m_ended) return 0;
        // zlib counts in uInt, so a larger buffer is simply filled in several reads.
        const auto room = uInt(std::min<std::size_t>(capacity, UINT_MAX));
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = room;
        // A step may consume input, such as a header, and put out nothing. The loop goes on until
        // at least one byte comes out, because returning 0 would tell the caller that the stream
        // has ended.
        while (m_stream.avail_out == room && !m_damaged) {
            if (m_stream.avail_in == 0) {
                const std::size_t got = m_file.Read(m_input.get(), kArchiveInput);
                m_fileRead += got;
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.get());
                m_stream.avail_in = uInt(got);
                if (got == 0) {
                    // The file ended: between members it is whole, inside one it was cut.
                    m_damaged = m_inMember;
                    m_ended = true;
                    break;
                }
            }
            // Set only with input in hand. A file that ends right after a member, or is empty,
            // therefore ends cleanly.
            m_inMember = true;
            switch (InflateStep(m_stream)) {
                case Inflated::kGoesOn:
                    break;
                case Inflated::kEnded:
                    // Another member may follow; anything else after it is damage.
                    m_inMember = false;
                    // Resets the inflating state but leaves next_in and avail_in alone, so the
                    // input still in the buffer is taken as the start of the next member.
                    inflateReset(&m_stream);
                    break;
                case Inflated::kDamaged:
                    m_damaged = true;
            }
        }
        const std::size_t produced = room - m_stream.avail_out;
        m_expanded += produced;
        // Input that waits in the buffer is not counted as compressed bytes used. Counting it
        // would raise the limit by up to 256 KiB times kMostExpansion.
        if (ExpandedTooFar(m_expanded, m_fileRead - m_stream.avail_in))
            ThrowArchiveTooLarge(platform::FullPath(m_file.path()));
        // With nothing to hand out first, the damage must be told now: a 0 would pass for the end.
        if (produced == 0 && m_damaged) Damaged();
        return produced;
    }

    std::uint64_t FileBytesRead() const override { return m_fileRead; }

private:
    [[noreturn]] void Damaged() const { ThrowArchiveDamaged(platform::FullPath(m_file.path())); }

    platform::InputFile m_file;
    std::unique_ptr<char[]> m_input;
    z_stream m_stream{};
    std::uint64_t m_fileRead = 0;
    std::uint64_t m_expanded = 0;
    bool m_inMember = false;
    bool m_ended = false;
    bool m_damaged = false;
};

// The archive's file as the zip reader reaches it: through the program's own file layer, which
// takes any path the system does. The zip reader is C: an error is kept here and thrown once
// it has returned.
struct ZipFile {
    explicit ZipFile(const std::string& path) : file(path) {}
    platform::InputFile file;
    std::uint64_t position = 0;
};

// The callbacks through which minizip reaches the file, with the first place where a C++ exception
// can be kept while C code is still on the stack.
struct ZipIo {
    std::exception_ptr error;
    std::uint64_t fileSize = 0;
    zlib_filefunc64_def functions{};

    ZipIo() {
        // The callbacks find this object through the pointer, so it must stay at one address while
        // the archive is open; that is why copying is ruled out.
        functions.opaque = this;
        functions.zopen64_file = [](voidpf opaque, const void* name, int) -> voidpf {
            auto& io = *static_cast<ZipIo*>(opaque);
            try {
                auto* zip = new ZipFile(static_cast<const char*>(name));
                io.fileSize = zip->file.Size();
                return zip;
            } catch (...) {
                io.error = std::current_exception();
                return nullptr;
            }
        };
        functions.zread_file = [](voidpf opaque, voidpf stream, void* buffer, uLong size) -> uLong {
            auto& io = *static_cast<ZipIo*>(opaque);
            auto& zip = *static_cast<ZipFile*>(stream);
            uLong done = 0;
            try {
                done = uLong(zip.file.ReadFully(static_cast<char*>(buffer), size));
            } catch (...) {
                // An exception must not pass through the C frames of minizip. The count of 0 tells
                // it that the read failed, and the error waits for Rethrow.
                io.error = std::current_exception();
            }
            zip.position += done;
            return done;
        };
        // The archive is only read, so a write reports that it wrote nothing.
        functions.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
        functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
            return static_cast<ZipFile*>(stream)->position;
        };
        functions.zseek64_file = [](voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) -> long {
            auto& io = *static_cast<ZipIo*>(opaque);
            auto& zip = *static_cast<ZipFile*>(stream);
            // The sums are unsigned and wrap, so a step back works as well: from position 100, an
            // offset of 2^64 - 10 leads to 90.
            std::uint64_t to = offset;
            if (origin == ZLIB_FILEFUNC_SEEK_CUR) to = zip.position + offset;
            if (origin == ZLIB_FILEFUNC_SEEK_END) to = zip.file.Size() + offset;
            // The position just past the last byte is allowed; one beyond it is refused before the
            // file is touched.
            if (to > zip.file.Size()) return -1;
            try {
                zip.file.Seek(to);
            } catch (...) {
                io.error = std::current_exception();
                return -1;
            }
            zip.position = to;
            return 0;
        };
        functions.zclose_file = [](voidpf, voidpf stream) -> int {
            delete static_cast<ZipFile*>(stream);
            return 0;
        };
        // Nothing clears the error again, so once one is kept each later query reports it.
        functions.zerror_file = [](voidpf opaque, voidpf) -> int {
            return static_cast<ZipIo*>(opaque)->error ? 1 : 0;
        };
    }
    ZipIo(const ZipIo&) = delete;
    ZipIo& operator=(const ZipIo&) = delete;

    // Throws the file layer's error, if it had one.
    void Rethrow() const {
        if (error) std::rethrow_exception(error);
    }
};

// An open archive, closed when it goes.
class ZipArchive {
public:
    explicit ZipArchive(const std::string& path) : m_path(path) {
        m_zip = unzOpen2_64(path.c_str(), &m_io.functions);
        if (m_zip == nullptr) {
            // A null handle can mean that the file could not be read or that it is no zip. The
            // kept error goes first, so that a failed read is not reported as a wrong format.
            m_io.Rethrow();
            ThrowNotAZip(platform::FullPath(path));
        }
    }
    // Runs only after a constructor that succeeded, so the handle is not null here. The members
    // are still alive, which matters because closing calls back into `m_io`.
    ~ZipArchive() { unzClose(m_zip); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    unzFile get() const { return m_zip; }
    const ZipIo& io() const { return m_io; }
    [[noreturn]] void Fail() const {
        m_io.Rethrow();
        ThrowNotAZip(platform::FullPath(m_path));
    }

private:
    std::string m_path;
    ZipIo m_io;
    unzFile m_zip = nullptr;
};

// An entry's data is read straight from the archive's file and expanded here, as a gzip
// member is, so that damage keeps every byte before it, and a size that claims more than the
// file holds reads what the file has.
class ZipEntrySource final : public ByteSource {
public:
    ZipEntrySource(const std::string& path, const ZipEntry& entry,
                   std::shared_ptr<ExpansionBudget> budget)
        : m_file(path),
          m_name(platform::FullPath(path) + "/" + entry.name),
          m_input(std::make_unique_for_overwrite<char[]>(kArchiveInput)),
          m_deflated(entry.method == 8),
          m_crcWanted(entry.crc),
          m_budget(std::move(budget)) {
        const std::uint64_t size = m_file.Size();
        // Also catches the all-ones start that the listing gives an entry with a damaged local
        // header, and keeps the subtraction below from wrapping.
        if (entry.dataStart > size) Damaged();
        // In a file of 1000 bytes, an entry that starts at 900 and claims 500 is read for 100.
        m_left = std::min(entry.dataSize, size - entry.dataStart);
        m_file.Seek(entry.dataStart);
        // Negative window bits mean bare deflate data with no header or checksum around it, which
        // is how zip stores it. The CRC is therefore checked in Read.
        if (m_deflated && inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
        // A stored entry never sets up the stream, so the destructor needs to know whether there
        // is one to end.
        m_inflating = m_deflated;
    }
    ~ZipEntrySource() override {
        if (m_inflating) inflateEnd(&m_stream);
    }
    ZipEntrySource(const ZipEntrySource&) = delete;
    ZipEntrySource& operator=(const ZipEntrySource&) = delete;

    std::size_t Read(char* buffer, std::size_t capacity) override {
        if (m_damaged) Damaged();
        if (m_ended) return 0;
        // Every method but 8 is handed out as stored bytes, so the caller must have ruled out the
        // others.
        const std::size_t produced = m_deflated ? Inflate(buffer, capacity) : Take(buffer, capacity);
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(buffer), produced);
        m_expanded += produced;
        if (ExpandedTooFar(m_expanded, m_fileRead)) ThrowArchiveTooLarge(m_name);
        // Entries that each keep within their own limit can still add up to far more than the
        // archive should give; the budget counts them together.
        if (m_budget) m_budget->Spend(produced, m_name);
        // The CRC can be judged only when all bytes have gone out, so a mismatch is told after
        // them. This is also how a stored entry that was cut short by the end of the file gets
        // noticed. Because 0 stands for the end, `capacity` must not be 0.
        if (produced == 0) {
            if (m_damaged || m_crc != m_crcWanted) Damaged();
            m_ended = true;
        }
        return produced;
    }

    std::uint64_t FileBytesRead() const override { return m_fileRead; }

private:
    // Up to `capacity` of the entry's bytes in the file; 0 at their end.
    std::size_t Take(char* buffer, std::size_t capacity) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(capacity, m_left));
        if (want == 0) return 0;
        const std::size_t got = m_file.Read(buffer, want);
        if (got == 0) m_damaged = true;  // the file is shorter than when it was listed
        m_left -= got;
        m_fileRead += got;
        return got;
    }

    // Deflated bytes expanded until some come out, the end, or damage; what came out before
    // damage is given, and the damage told at the next read.
    std::size_t Inflate(char* buffer, std::size_t capacity) {
        const auto room = uInt(std::min<std::size_t>(capacity, UINT_MAX));
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = room;
        // Once the deflate stream has ended, the loop is skipped and 0 returned, which leads Read
        // to the CRC check. Data of the entry that lies after the stream's end is not looked at.
        while (m_stream.avail_out == room && !m_damaged && !m_streamEnded) {
            if (m_stream.avail_in == 0) {
                const std::size_t got = Take(m_input.get(), kArchiveInput);
                if (got == 0) {
                    // The entry's data ended before its deflate stream did.
                    m_damaged = true;
                    break;
                }
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.get());
                m_stream.avail_in = uInt(got);
            }
            const Inflated step = InflateStep(m_stream);
            m_streamEnded = step == Inflated::kEnded;
            m_damaged = step == Inflated::kDamaged;
        }
        return room - m_stream.avail_out;
    }

    // Notes the damage before throwing, so that another read after a CRC mismatch throws again.
    [[noreturn]] void Damaged() {
        m_damaged = true;
        ThrowArchiveDamaged(m_name);
    }

    platform::InputFile m_file;
    std::string m_name;
    std::unique_ptr<char[]> m_input;
    bool m_deflated;
    std::uint32_t m_crcWanted;
    std::shared_ptr<ExpansionBudget> m_budget;
    z_stream m_stream{};
    bool m_inflating = false;
    std::uint64_t m_left = 0;  // of the entry's data in the file, not yet read
    std::uint64_t m_fileRead = 0;
    std::uint64_t m_expanded = 0;
    // The starting value is 0, which is also the CRC of an entry with no bytes.
    uLong m_crc = crc32_z(0, nullptr, 0);
    bool m_streamEnded = false;
    bool m_damaged = false;
    bool m_ended = false;
};

// Lets a worker thread expand the next blocks while the reader uses the current one. The blocks go
// round: from `m_free` to the worker, through `m_full` to `m_current`, and back. Their fixed
// number bounds the memory and makes the worker wait when the reader falls behind. `m_mutex`
// guards both queues, `m_done`, `m_stop` and `m_error`; the other fields belong to one side only
// and are used without it.
class ReadAheadSource final : public ByteSource {
public:
    explicit ReadAheadSource(std::unique_ptr<ByteSource> source)
        : m_source(std::move(source)), m_carry(std::make_unique_for_overwrite<char[]>(kBlock)) {
        for (std::size_t i = 0; i < kBlocks; ++i)
            m_free.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        // Started in the body, when all members have been initialised, because Produce uses them
        // at once.
        m_worker = std::thread([this] { Produce(); });
    }
    ~ReadAheadSource() override {
        {
            const std::lock_guard lock(m_mutex);
            // The worker looks at this only when it comes for a free block, so the join may last
            // until the block under way is filled.
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    std::size_t Read(char* buffer, std::size_t capacity) override {
        // Also true at the first read, when both are 0 and there is no block to give back yet.
        if (m_offset == m_current.size) {
            std::unique_lock lock(m_mutex);
            if (m_current.data) {
                m_free.push_back(std::move(m_current.data));
                m_changed.notify_all();
            }
            m_current = {};
            m_offset = 0;
            m_changed.wait(lock, [this] { return !m_full.empty() || m_done; });
            // The end or an error is told only once the queue is empty, so the blocks read before
            // it reach the reader first. `m_done` stays set, and further reads get the same
            // answer.
            if (m_full.empty()) {
                if (m_error) std::rethrow_exception(m_error);
                return 0;
            }
            m_current = std::move(m_full.front());
            m_full.pop_front();
            // Progress follows the blocks the reader has taken, not how far ahead the worker has
            // read.
            m_fileBytes = m_current.fileBytes;
        }
        // A read never crosses into the next block; it returns less than asked for instead.
        const std::size_t n = std::min(capacity, m_current.size - m_offset);
        std::memcpy(buffer, m_current.data.get() + m_offset, n);
        m_offset += n;
        return n;
    }

    std::uint64_t FileBytesRead() const override { return m_fileBytes; }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    static constexpr std::size_t kBlocks = 4;

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::uint64_t fileBytes = 0;
    };

    // Fills blocks until the source ends or fails. A block that ends in "...\nGET /a" is handed
    // over up to its last line break, and the 6 bytes after it open the next block.
    void Produce() {
        // The bytes after the last line break of a block wait for the next one: damage drops
        // them with the torn line they begin.
        char* const carry = m_carry.get();
        std::size_t carried = 0;
        std::exception_ptr error;
        for (;;) {
            std::unique_ptr<char[]> data;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_free.empty() || m_stop; });
                if (m_stop) return;
                data = std::move(m_free.back());
                m_free.pop_back();
            }
            // `carried` is always less than kBlock, since a cut that is not at the end takes at
            // least one byte. There is thus room for new data, and each round gets further.
            std::memcpy(data.get(), carry, carried);
            std::size_t size = carried;
            bool end = false;
            try {
                // A source may give less than asked for, so it is read until the block is full or
                // the source ends. This runs outside the lock, which leaves the reader free to
                // take finished blocks.
                while (size < kBlock) {
                    const std::size_t got = m_source->Read(data.get() + size, kBlock - size);
                    if (got == 0) {
                        end = true;
                        break;
                    }
                    size += got;
                }
            } catch (...) {
                error = std::current_exception();
                end = true;
            }
            // At a clean end this stands, so a last line without a line break is still handed
            // over.
            std::size_t cut = size;
            if (error) {
                // With damage after "a\nbc", only "a\n" goes out. With no line break at all the
                // cut is 0 and the block stays empty.
                cut = AfterLastLineEnd(data.get(), size);
            } else if (!end) {
                // A line longer than a block goes on whole.
                cut = AfterLastLineEnd(data.get(), size);
                if (cut == 0) cut = size;
            }
            carried = end ? 0 : size - cut;
            std::memcpy(carry, data.get() + cut, carried);
            Block block{std::move(data), cut, m_source->FileBytesRead()};
            {
                const std::lock_guard lock(m_mutex);
                // An empty block must not be queued: the reader would copy 0 bytes from it and
                // report the end too early.
                if (block.size != 0) {
                    m_full.push_back(std::move(block));
                } else {
                    m_free.push_back(std::move(block.data));
                }
                // Set under the same lock as the last block is queued, so the reader cannot see
                // the end and miss that block.
                if (end) {
                    m_done = true;
                    m_error = error;
                }
            }
            m_changed.notify_all();
            if (end) return;
        }
    }

    // The worker's side.
    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<char[]> m_carry;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<char[]>> m_free;
    std::deque<Block> m_full;
    bool m_done = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_worker;

    // The reader's side.
    Block m_current;
    std::size_t m_offset = 0;
    std::uint64_t m_fileBytes = 0;
};

}  // namespace

void ThrowArchiveDamaged(std::string_view name) {
    throw AnalysisError(FileErrorText("无法读完文件", name, "压缩数据已损坏或不完整，之前的请求已列出"));
}

void ThrowArchiveTooLarge(std::string_view name) {
    // Has a type of its own, so a caller can tell this limit apart from damage.
    throw ArchiveTooLarge(FileErrorText(
        "无法读完文件", name,
        "解压后的数据超过压缩数据的" + std::to_string(kMostExpansion) + "倍，之前的请求已列出"));
}

// The division tests whether the product plus the slack would overflow before it is computed; if
// so, the budget is the largest value instead of a small wrapped one.
ExpansionBudget::ExpansionBudget(std::uint64_t archiveBytes)
    : m_left(archiveBytes > (~std::uint64_t(0) - kExpansionSlack) / kMostExpansion
                 ? ~std::uint64_t(0)
                 : archiveBytes * kMostExpansion + kExpansionSlack) {}

// Sources on different threads may spend at once. If another one changed the amount in between,
// the exchange fails and loads the new value into `left`, and the check is made again with it.
void ExpansionBudget::Spend(std::uint64_t bytes, std::string_view name) {
    std::uint64_t left = m_left.load();
    do {
        if (bytes > left) {
            // Using up the rest stops the other entries of the same budget too: with 100 left,
            // spending 60 leaves 40, then spending 50 throws and leaves 0, and the next entry that
            // produces a byte throws as well.
            m_left = 0;
            ThrowArchiveTooLarge(name);
        }
    } while (!m_left.compare_exchange_weak(left, left - bytes));
}

// Goes by the first bytes, not by the file's name. It reads from the current position, so the file
// must be at its start, and it is put back there for the caller.
ArchiveKind ArchiveKindOf(platform::InputFile& file) {
    unsigned char head[4] = {};
    const std::size_t got = file.ReadFully(reinterpret_cast<char*>(head), sizeof head);
    file.Seek(0);
    if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ArchiveKind::kGzip;
    // PK 3 4 opens the local header of a first entry; PK 5 6 opens the end record, with which an
    // archive without entries begins.
    if (got == 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
        return ArchiveKind::kZip;
    }
    return ArchiveKind::kNone;
}

std::unique_ptr<ByteSource> OpenGzip(const std::string& path) {
    return std::make_unique<GzipSource>(path);
}

// Collects the entries in the order of the archive's directory, then goes through their data in
// file order to find overlaps, and sorts by name at the end. A damaged directory fails the whole
// listing, while a damaged local header affects only its own entry.
std::vector<ZipEntry> ZipEntries(const std::string& path) {
    ZipArchive archive(path);
    std::vector<ZipEntry> entries;
    struct DataPlace {
        std::uint64_t start, size;
        std::size_t entry;
    };
    std::vector<DataPlace> places;
    for (int at = unzGoToFirstFile(archive.get()); at != UNZ_END_OF_LIST_OF_FILE;
         at = unzGoToNextFile(archive.get())) {
        if (at != UNZ_OK) archive.Fail();
        unz_file_info64 info{};
        // The first call gives only the length of the name, so that the second can fill a string
        // of the right size.
        if (unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            archive.Fail();
        std::string raw(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(archive.get(), &info, raw.data(), uLong(raw.size()), nullptr,
                                    0, nullptr, 0) != UNZ_OK) {
            archive.Fail();
        }
        if (raw.empty() || raw.back() == '/' || raw.back() == '\\') continue;  // a folder
        ZipEntry entry;
        entry.name = DecodeBytes(raw);
        entry.method = info.compression_method;
        entry.encrypted = (info.flag & 1u) != 0;
        entry.crc = std::uint32_t(info.crc);
        // Where its data lies, after its local header; read from there, and checked below
        // against the other entries'.
        if (entry.Readable()) {
            // Opened raw, as the last argument asks: nothing is expanded, minizip only reads the
            // local header and so learns where the data starts.
            if (unzOpenCurrentFile2(archive.get(), nullptr, nullptr, 1) == UNZ_OK) {
                entry.dataStart = std::uint64_t(unzGetCurrentFileZStreamPos64(archive.get()));
                entry.dataSize = info.compressed_size;
                unzCloseCurrentFile(archive.get());
                // The current size is the index this entry gets when it is added below.
                places.push_back({entry.dataStart, entry.dataSize, entries.size()});
            } else {
                archive.io().Rethrow();
                // Lies past the end of any file, so opening the entry reports the damage. It is
                // not added to `places` and cannot make another entry look like an overlap.
                entry.dataStart = ~std::uint64_t(0);  // a damaged local header: told when read
            }
        }
        entries.push_back(std::move(entry));
    }
    // An entry whose data begins inside another's (the same data listed again) is refused; a
    // size that claims more than the file holds only says where that entry's data ends.
    std::sort(places.begin(), places.end(), [](const DataPlace& a, const DataPlace& b) {
        // Of entries with the same start, the one listed first comes first and is kept; the later
        // ones are refused.
        return a.start != b.start ? a.start < b.start : a.entry < b.entry;
    });
    const std::uint64_t fileSize = archive.io().fileSize;
    std::uint64_t covered = 0;  // where the data of the entries before ends
    for (const DataPlace& place : places) {
        // A refused entry does not move `covered`. After data from 100 to 300, an entry at 250 is
        // refused whatever its size, and one at 300 is accepted.
        if (place.start < covered) {
            entries[place.entry].overlaps = true;
            continue;
        }
        // The size is compared first, so that the subtraction cannot wrap, as start + size could.
        const bool believable = place.size <= fileSize && place.start <= fileSize - place.size;
        // An empty entry counts as one byte, so that a second one at the same start is refused
        // too. A size that cannot be true covers only its first byte, or it would refuse all
        // entries after it.
        covered = believable ? place.start + std::max<std::uint64_t>(place.size, 1) : place.start + 1;
    }
    // Must come last, because the indices in `places` refer to the unsorted order. Entries of
    // equal name keep the order of the directory.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return entries;
}

std::unique_ptr<ByteSource> OpenZipEntry(const std::string& path, const ZipEntry& entry,
                                         std::shared_ptr<ExpansionBudget> budget) {
    return std::make_unique<ZipEntrySource>(path, entry, std::move(budget));
}

// Takes over the source, which from then on is read on the worker's thread; its errors are thrown
// again from the wrapper's Read.
std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> source) {
    return std::make_unique<ReadAheadSource>(std::move(source));
}

}  // namespace botsift
