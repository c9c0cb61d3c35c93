/*
 * Turns gzip files and zip entries into streams of expanded bytes, read from front to back.
 * ArchiveKindOf tells the kinds apart by their first bytes; ZipEntries lists an archive's files,
 * and OpenZipEntry opens one of them through a new handle on the same path. Both sources throw
 * when the data is damaged or expands too far. ReadAhead moves a source's reading to a thread,
 * which hands over blocks cut at line ends and lets an error through only after the blocks read
 * before it.
 */
#include "botsift/archive.h"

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

#include "botsift/errors.h"
#include "botsift/platform.h"
#include "botsift/reader.h"

namespace botsift {
namespace {

constexpr std::size_t kArchiveInput = std::size_t(256) << 10;
// Expansion allowed beyond the ratio, so that a small archive of a very even log passes.
constexpr std::uint64_t kExpansionSlack = std::uint64_t(1) << 20;

// Where the bytes after the last LF of `text` begin; 0 when it has none.
std::size_t AfterLastLineEnd(const char* text, std::size_t size) {
    // Searched from the back: for "a\nbc" it gives 2, the place of 'b'.
    for (std::size_t i = size; i != 0; --i) {
        if (text[i - 1] == '\n') return i;
    }
    return 0;
}

bool ExpandedTooFar(std::uint64_t expanded, std::uint64_t compressed) {
    // The slack decides for small inputs: with 0 compressed bytes used, 1048576 expanded bytes
    // still pass and 1048577 do not.
    return expanded > compressed * kMostExpansion + kExpansionSlack;
}

[[noreturn]] void ThrowNotAZip(std::string_view fullPath) {
    throw AnalysisError(FileErrorText("无法读取文件", fullPath, "不是完整的zip压缩文件"));
}

// Expands a gzip file whose members follow one another as if they were one. Read may give fewer
// bytes than asked for; 0 means the end.
class GzipSource final : public ByteSource {
public:
    explicit GzipSource(const std::string& path)
        : m_file(path), m_input(std::make_unique_for_overwrite<char[]>(kArchiveInput)) {
        // Adding 16 to the window bits makes zlib expect a gzip header and check the trailer. If
        // this throws, the destructor does not run, so inflateEnd is not called for a stream that
        // was not set up.
        if (inflateInit2(&m_stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~GzipSource() override { inflateEnd(&m_stream); }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    std::size_t Read(char* buffer, std::size_t capacity) override {
        if (m_ended) return 0;
        const auto room = uInt(std::min<std::size_t>(capacity, UINT_MAX));
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = room;
        // Goes on while nothing has come out: a header or a member's end uses up input without
        // giving a byte, and returning 0 then would pass for the end of the data.
        while (m_stream.avail_out == room) {
            if (m_stream.avail_in == 0) {
                const std::size_t got = m_file.Read(m_input.get(), kArchiveInput);
                m_fileRead += got;
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.get());
                m_stream.avail_in = uInt(got);
                if (got == 0) {
                    // The file ended: between members it is whole, inside one it was cut.
                    if (m_inMember) Damaged();
                    m_ended = true;
                    break;
                }
            }
            // Set before inflate sees a member's first byte, so a file that ends within a header
            // counts as cut too.
            m_inMember = true;
            switch (inflate(&m_stream, Z_NO_FLUSH)) {
                case Z_OK:
                    break;
                case Z_STREAM_END:
                    // Another member may follow; anything else after it is damage.
                    m_inMember = false;
                    // Makes the stream ready for the next member; the input not yet used stays in
                    // place.
                    inflateReset(&m_stream);
                    break;
                case Z_BUF_ERROR:
                    // No progress was possible. With the input used up, the next round reads more;
                    // with input left and the buffer still free, more reading would not help.
                    if (m_stream.avail_in != 0) Damaged();
                    break;
                case Z_MEM_ERROR:
                    throw std::bad_alloc();
                default:
                    Damaged();
            }
        }
        const std::size_t produced = room - m_stream.avail_out;
        m_expanded += produced;
        // Counts the compressed bytes used, not those read: with 262144 read and 200000 still
        // waiting, 62144 count. Otherwise a freshly read buffer would raise the limit before it
        // was expanded.
        if (ExpandedTooFar(m_expanded, m_fileRead - m_stream.avail_in))
            ThrowArchiveTooLarge(platform::FullPath(m_file.path()));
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
};

// The archive's file as the zip reader reaches it: through the program's own file layer, which
// takes any path the system does. The zip reader is C: an error is kept here and thrown once
// it has returned.
struct ZipFile {
    explicit ZipFile(const std::string& path) : file(path) {}
    platform::InputFile file;
    // ztell64_file answers from this, so reads advance it by what arrived and a seek sets it only
    // once the file has moved.
    std::uint64_t position = 0;
};

// The callbacks through which the zip reader reaches the file. `functions.opaque` points back at
// this object, so it must keep its address while an archive is open; hence no copies.
struct ZipIo {
    std::exception_ptr error;
    // Counts all reads, those of the archive's directory too; ZipEntrySource subtracts its
    // starting value.
    std::uint64_t bytesRead = 0;
    zlib_filefunc64_def functions{};

    ZipIo() {
        functions.opaque = this;
        functions.zopen64_file = [](voidpf opaque, const void* name, int) -> voidpf {
            auto& io = *static_cast<ZipIo*>(opaque);
            try {
                return new ZipFile(static_cast<const char*>(name));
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
                // A failed read counts as 0 bytes, which the zip reader takes for a short read;
                // the reason waits in `error`.
                done = uLong(zip.file.ReadFully(static_cast<char*>(buffer), size));
            } catch (...) {
                io.error = std::current_exception();
            }
            zip.position += done;
            io.bytesRead += done;
            return done;
        };
        functions.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
        functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
            return static_cast<ZipFile*>(stream)->position;
        };
        functions.zseek64_file = [](voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) -> long {
            auto& io = *static_cast<ZipIo*>(opaque);
            auto& zip = *static_cast<ZipFile*>(stream);
            std::uint64_t to = offset;
            if (origin == ZLIB_FILEFUNC_SEEK_CUR) to = zip.position + offset;
            if (origin == ZLIB_FILEFUNC_SEEK_END) to = zip.file.Size() + offset;
            // The end itself may be sought: in a file of 1000 bytes, position 1000 is accepted and
            // 1001 refused, with the position left as it was.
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
        // The zip reader holds on to the pointer to m_io, which is still alive when the
        // destructor's unzClose calls back into it.
        m_zip = unzOpen2_64(path.c_str(), &m_io.functions);
        if (m_zip == nullptr) {
            m_io.Rethrow();
            ThrowNotAZip(platform::FullPath(path));
        }
    }
    ~ZipArchive() { unzClose(m_zip); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    unzFile get() const { return m_zip; }
    const ZipIo& io() const { return m_io; }
    // For use after a zip function has failed. An error kept from the file layer goes first, as it
    // names the real cause; without one the archive's structure is at fault.
    [[noreturn]] void Fail() const {
        m_io.Rethrow();
        ThrowNotAZip(platform::FullPath(m_path));
    }

private:
    std::string m_path;
    ZipIo m_io;
    unzFile m_zip = nullptr;
};

// Opens the archive for itself, so that sources for several entries do not move each other's
// place.
class ZipEntrySource final : public ByteSource {
public:
    ZipEntrySource(const std::string& path, const ZipEntry& entry)
        : m_archive(path), m_name(platform::FullPath(path) + "/" + entry.name) {
        // Leads straight to the entry without walking the directory. The two values fit only the
        // archive that ZipEntries read them from.
        unz64_file_pos place{entry.position, entry.number};
        if (unzGoToFilePos64(m_archive.get(), &place) != UNZ_OK) m_archive.Fail();
        if (unzOpenCurrentFile(m_archive.get()) != UNZ_OK) m_archive.Fail();
        // Taken once the entry is open: the directory's bytes would otherwise count as compressed
        // data and loosen the expansion limit.
        m_start = m_archive.io().bytesRead;
    }
    // Runs before m_archive closes the archive. After a read to the end, the entry is closed
    // already and this has nothing left to close.
    ~ZipEntrySource() override { unzCloseCurrentFile(m_archive.get()); }

    std::size_t Read(char* buffer, std::size_t capacity) override {
        if (m_ended) return 0;
        // The count comes back as an int, negative for an error, so no more than INT_MAX is asked
        // for.
        const int got = unzReadCurrentFile(m_archive.get(), buffer,
                                           unsigned(std::min<std::size_t>(capacity, INT_MAX)));
        if (got < 0) Damaged();
        if (got == 0) {
            m_ended = true;
            // The end checks the entry's CRC.
            if (unzCloseCurrentFile(m_archive.get()) != UNZ_OK) Damaged();
            return 0;
        }
        m_expanded += unsigned(got);
        if (ExpandedTooFar(m_expanded, FileBytesRead())) ThrowArchiveTooLarge(m_name);
        return std::size_t(got);
    }

    std::uint64_t FileBytesRead() const override { return m_archive.io().bytesRead - m_start; }

private:
    [[noreturn]] void Damaged() const {
        m_archive.io().Rethrow();
        ThrowArchiveDamaged(m_name);
    }

    ZipArchive m_archive;
    std::string m_name;
    std::uint64_t m_start = 0;
    std::uint64_t m_expanded = 0;
    bool m_ended = false;
};

// A worker fills blocks while the caller empties them. Four buffers go round between m_free and
// m_full, so a slow reader makes the worker wait, and the buffers with the carry stay at 5 MiB.
// Once the worker runs, it alone touches m_source.
class ReadAheadSource final : public ByteSource {
public:
    explicit ReadAheadSource(std::unique_ptr<ByteSource> source)
        : m_source(std::move(source)), m_carry(std::make_unique_for_overwrite<char[]>(kBlock)) {
        for (std::size_t i = 0; i < kBlocks; ++i)
            m_free.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        // Started last, when the buffers and all other members are ready.
        m_worker = std::thread([this] { Produce(); });
    }
    ~ReadAheadSource() override {
        {
            const std::lock_guard lock(m_mutex);
            // Set under the mutex, so a worker about to wait cannot miss it. The worker looks at
            // it only between blocks, so the join lasts until the block being filled is done.
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    std::size_t Read(char* buffer, std::size_t capacity) override {
        if (m_offset == m_current.size) {
            std::unique_lock lock(m_mutex);
            // The used buffer goes back before the wait, so that the worker can fill it. On the
            // first call there is none.
            if (m_current.data) {
                m_free.push_back(std::move(m_current.data));
                m_changed.notify_all();
            }
            m_current = {};
            m_offset = 0;
            m_changed.wait(lock, [this] { return !m_full.empty() || m_done; });
            // m_done counts only when the full blocks are used up, so the lines before an error
            // come out first. A later call ends here again with the same result.
            if (m_full.empty()) {
                if (m_error) std::rethrow_exception(m_error);
                return 0;
            }
            m_current = std::move(m_full.front());
            m_full.pop_front();
            // The count travels with its block, as asking m_source here would race with the
            // worker. It thus tells of the data handed out, not of what was read ahead.
            m_fileBytes = m_current.fileBytes;
        }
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
            std::memcpy(data.get(), carry, carried);
            std::size_t size = carried;
            bool end = false;
            try {
                // A source may give less than asked for, so it is read until the block is full.
                // The carry is shorter than a block, which leaves room for at least one Read.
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
            std::size_t cut = size;
            if (error) {
                // Without a line break this is 0: no data goes on, only the error.
                cut = AfterLastLineEnd(data.get(), size);
            } else if (!end) {
                // A line longer than a block goes on whole.
                cut = AfterLastLineEnd(data.get(), size);
                if (cut == 0) cut = size;
            }
            // If the last LF of a full block is at index 1048000, cut is 1048001 and 575 bytes are
            // carried. They are copied before the buffer is handed over, since the reader may then
            // use it and give it back. At a clean end the last line goes out even without a line
            // break.
            carried = end ? 0 : size - cut;
            std::memcpy(carry, data.get() + cut, carried);
            Block block{std::move(data), cut, m_source->FileBytesRead()};
            {
                const std::lock_guard lock(m_mutex);
                // An empty block is not queued: Read would return 0 for it, which means the end.
                if (block.size != 0) {
                    m_full.push_back(std::move(block));
                } else {
                    m_free.push_back(std::move(block.data));
                }
                // Told under the same lock as the last block, so the reader cannot see the end
                // without that block.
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
    throw AnalysisError(FileErrorText(
        "无法读完文件", name,
        "解压后的数据超过压缩数据的" + std::to_string(kMostExpansion) + "倍，之前的请求已列出"));
}

ArchiveKind ArchiveKindOf(platform::InputFile& file) {
    unsigned char head[4] = {};
    const std::size_t got = file.ReadFully(reinterpret_cast<char*>(head), sizeof head);
    // Back to the start, so the caller can read the file from its first byte.
    file.Seek(0);
    if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return ArchiveKind::kGzip;
    // "PK" 3 4 begins an entry; "PK" 5 6 is the end record, which comes first in an archive with
    // no entries.
    if (got == 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
        return ArchiveKind::kZip;
    }
    return ArchiveKind::kNone;
}

std::unique_ptr<ByteSource> OpenGzip(const std::string& path) {
    return std::make_unique<GzipSource>(path);
}

std::vector<ZipEntry> ZipEntries(const std::string& path) {
    ZipArchive archive(path);
    std::vector<ZipEntry> entries;
    for (int at = unzGoToFirstFile(archive.get()); at != UNZ_END_OF_LIST_OF_FILE;
         at = unzGoToNextFile(archive.get())) {
        if (at != UNZ_OK) archive.Fail();
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            archive.Fail();
        // The first call gives only the name's length, the second fills a buffer of that size.
        std::string raw(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(archive.get(), &info, raw.data(), uLong(raw.size()), nullptr,
                                    0, nullptr, 0) != UNZ_OK) {
            archive.Fail();
        }
        if (raw.empty() || raw.back() == '/' || raw.back() == '\\') continue;  // a folder
        unz64_file_pos place{};
        if (unzGetFilePos64(archive.get(), &place) != UNZ_OK) archive.Fail();
        ZipEntry entry;
        entry.name = DecodeBytes(raw);
        entry.position = place.pos_in_zip_directory;
        entry.number = place.num_of_file;
        entry.method = info.compression_method;
        // Bit 0 of the flags marks an encrypted entry. This and the method are noted for the
        // caller; the entry is listed either way.
        entry.encrypted = (info.flag & 1u) != 0;
        entries.push_back(std::move(entry));
    }
    // Compares names byte by byte, so "u_ex10.log" comes before "u_ex9.log". Entries of the same
    // name keep the directory's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return entries;
}

std::unique_ptr<ByteSource> OpenZipEntry(const std::string& path, const ZipEntry& entry) {
    return std::make_unique<ZipEntrySource>(path, entry);
}

// Takes the source over and starts reading it at once on the new thread, before the first Read.
std::unique_ptr<ByteSource> ReadAhead(std::unique_ptr<ByteSource> source) {
    return std::make_unique<ReadAheadSource>(std::move(source));
}

}  // namespace botsift
