// POSIX side of the platform seam.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <utility>

#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "inputfile.h"

namespace botsift::platform {
namespace {

// Writes past the page cache go in blocks of this size, from memory on large-page boundaries
// (the system then pins it for the disk in a few large pieces rather than many small ones).
constexpr std::size_t kDirectBlock = std::size_t(8) << 20;

// Windows-1252 for 0x80..0x9F; the five bytes it leaves unassigned keep their own value, as
// do 0xA0..0xFF, which equal their Latin-1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

bool IsExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PathInFolder(const std::string& folder, std::string_view name) {
    const bool separated = !folder.empty() && folder.back() == '/';
    return (separated ? folder : folder + "/") + std::string(name);
}

std::string_view WithoutQuotes(std::string_view path) {
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        return TrimBlanks(path.substr(1, path.size() - 2));
    }
    return path;
}

std::optional<std::vector<std::string>> FileNamesIn(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : entries) {
        if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
    }
    return names;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::uint64_t(st.st_size);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size)};
}

std::string FullPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

InputFile::InputFile(const std::string& path) : m_path(path) {
    const detail::OpenFault fault = detail::NextOpenFault();
    if (fault.fails) Fail(ENOENT);
    do {
        // Without blocking: a pipe put in the file's place must not hang the window.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) Fail(errno);
    struct stat st;
    // A folder is told as one, in the window's language; a pipe or a device is no log.
    const int error = ::fstat(m_fd, &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)    ? EISDIR
                      : !S_ISREG(st.st_mode)   ? EINVAL
                                               : 0;
    if (error != 0) {
        ::close(m_fd);
        m_fd = -1;
        Fail(error);
    }
    m_stamp = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
               std::min(std::uint64_t(st.st_size), fault.sizeAtMost)};
    m_readEnd = fault.readEnd;
    m_heldFrom = fault.heldFrom;
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t InputFile::ReadSystem(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, capacity);
        if (got >= 0) return std::size_t(got);
        if (errno != EINTR) Fail(errno);
    }
}

void InputFile::SeekSystem(std::uint64_t offset) {
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) Fail(errno);
}

SystemCause CauseOf(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return SystemCause::kDiskFull;
        case EFBIG:
            return SystemCause::kFileTooLarge;
        case EACCES:
        case EPERM:
        case EROFS:
            return SystemCause::kAccessDenied;
        case ENOENT:
        case ENOTDIR:
            return SystemCause::kPathNotFound;
        case EBUSY:
        case ETXTBSY:
            return SystemCause::kFileInUse;
        case EISDIR:
            return SystemCause::kIsFolder;
        default:
            return SystemCause::kOther;
    }
}

std::string ReasonOf(int error) { return SystemErrorText(CauseOf(error), std::strerror(error)); }

namespace {

// Throws when a symbolic link on the way to `path` (itself, or a link it names) lies in a
// sticky folder that anyone may write to and belongs neither to us nor to the folder's owner:
// another user may have put it there to have us replace a file of our own. The kernel's
// protected_symlinks rule refuses to follow such a link; so do we, where that rule is off.
void RefuseForeignLinks(const std::string& path) {
    std::filesystem::path at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
        const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : ".";
        struct stat dir;
        if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
            (dir.st_mode & S_IWOTH) != 0 && link.st_uid != ::geteuid() &&
            link.st_uid != dir.st_uid) {
            ThrowCannotWrite(FullPath(path), kForeignLinkReason);
        }
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) return;
        at = target.is_absolute() ? target : folder / target;
    }
}

// Where the bytes for `path` go: through a symbolic link to the file it names, so that the
// link stays a link.
std::string ResolvedTarget(const std::string& path) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error || target.empty() ? path : target.string();
}

}  // namespace

// Full blocks go to the disk in order on a thread of their own while the caller fills the
// next one, so the disk does not wait for the program nor the program for the disk, as long
// as a block is free. Where no thread can be had, each block is written as it fills.
class OutputFile::DirectWriter {
public:
    explicit DirectWriter(int fd) : m_fd(fd) {}
    ~DirectWriter() {
        Stop();
        for (char* block : m_blocks) FreeLarge(block, kDirectBlock);
    }
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    // Takes bytes from the front of `bytes` into the block being filled. False when no more
    // can go this way: a write failed, or no block could be had.
    bool Put(std::string_view& bytes) {
        if (m_current == nullptr && !NextBlock()) return false;
        const std::size_t n = std::min(bytes.size(), kDirectBlock - m_held);
        std::memcpy(m_current + m_held, bytes.data(), n);
        m_held += n;
        bytes.remove_prefix(n);
        if (m_held == kDirectBlock) Submit();
        return true;
    }

    // Waits for the blocks handed over to be written, and stops. What was not written, in
    // order, is what is left to write the usual way; `error` is the reason a write failed,
    // 0 when it was refused or written in part (the usual way tells the reason, if any).
    std::vector<std::string_view> Finish(int& error) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_full.empty() || m_halted; });
        }
        Stop();
        error = m_error;
        std::vector<std::string_view> rest;
        for (std::size_t i = 0; i < m_full.size(); ++i) {
            const std::size_t from = i == 0 ? m_writtenOfFirst : 0;
            rest.emplace_back(m_full[i] + from, kDirectBlock - from);
        }
        if (m_current != nullptr) rest.emplace_back(m_current, m_held);
        return rest;
    }

    // A whole block has been written.
    bool WroteABlock() {
        const std::lock_guard lock(m_mutex);
        return m_wroteABlock;
    }

private:
    static constexpr std::size_t kBlocks = 4;

    bool NextBlock() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_halted || !m_free.empty() || m_blocks.size() < kBlocks; });
        if (m_halted) return false;
        if (m_free.empty()) {
            try {
                m_blocks.reserve(kBlocks);
                m_blocks.push_back(static_cast<char*>(AllocateLarge(kDirectBlock)));
            } catch (const std::bad_alloc&) {
                return false;
            }
            m_free.push_back(m_blocks.back());
        }
        m_current = m_free.back();
        m_free.pop_back();
        return true;
    }

    void Submit() {
        char* const block = m_current;
        m_current = nullptr;
        m_held = 0;
        {
            const std::lock_guard lock(m_mutex);
            m_full.push_back(block);
        }
        if (!m_thread.joinable() && !m_alone) {
            try {
                m_thread = botsift::detail::StartThread([this] { Run(); });
            } catch (const std::system_error&) {
                m_alone = true;
            }
        }
        if (m_alone) {
            WriteFront();
        } else {
            m_changed.notify_all();
        }
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_full.empty(); });
            if (m_stopping || m_halted) return;
            lock.unlock();
            WriteFront();
            lock.lock();
        }
    }

    // Writes the first full block; called by one thread at a time.
    void WriteFront() {
        char* block;
        {
            const std::lock_guard lock(m_mutex);
            block = m_full.front();
        }
        ssize_t written;
        do {
            written = ::write(m_fd, block, kDirectBlock);
        } while (written < 0 && errno == EINTR);
        const int error = written < 0 && errno != EINVAL ? errno : 0;
        {
            const std::lock_guard lock(m_mutex);
            if (written == ssize_t(kDirectBlock)) {
                m_full.pop_front();
                m_free.push_back(block);
                m_wroteABlock = true;
            } else {
                m_halted = true;
                m_error = error;
                m_writtenOfFirst = written > 0 ? std::size_t(written) : 0;
            }
        }
        m_changed.notify_all();
    }

    void Stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    const int m_fd;
    std::vector<char*> m_blocks;  // all, owned
    char* m_current = nullptr;    // being filled by the caller
    std::size_t m_held = 0;
    bool m_alone = false;  // no thread: blocks are written as they fill

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char*> m_full;    // to write, in order
    std::vector<char*> m_free;
    bool m_stopping = false;
    bool m_halted = false;       // a write failed: m_full's first block is written in part
    std::size_t m_writtenOfFirst = 0;
    int m_error = 0;
    bool m_wroteABlock = false;
    std::jthread m_thread;
};

OutputFile::OutputFile(const std::string& path, Target target) : m_path(path) {
    if (target == Target::kAppend && !WritesToStandardOutput(path)) {
        RefuseForeignLinks(path);
        m_inPlace = true;
        do {
            m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) Fail(errno);
        return;
    }
    if (target != Target::kReplace) {
        if (WritesToStandardOutput(path)) {
            m_inPlace = true;
            m_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
            if (m_fd < 0) Fail(errno);
            return;
        }
        RefuseForeignLinks(path);
        // A pipe or a device is written into as it is, as a pipeline expects: never replaced.
        struct stat existing;
        if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
            if (S_ISDIR(existing.st_mode)) Fail(EISDIR);
            m_inPlace = true;
            do {
                m_fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (m_fd < 0 && errno == EINTR);
            if (m_fd < 0) Fail(errno);
            return;
        }
        m_path = ResolvedTarget(path);
    }
    // A file replaced keeps its permissions; a new one gets the usual ones (0666 less umask).
    struct stat old;
    const bool replaces = ::lstat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A name of our own next to the target, so that the rename replaces it in one step.
    for (int attempt = 1;; ++attempt) {
        m_temporary = m_path + "." + std::to_string(attempt) + ".tmp";
        do {
            m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd >= 0) {
            if (replaces) (void)::fchmod(m_fd, old.st_mode & 07777);  // a refusal keeps 0666
            break;
        }
        if (errno != EEXIST || attempt == 1000) {
            m_temporary.clear();
            Fail(errno);
        }
    }
#if defined(O_DIRECT)
    // Where the file system takes writes past the page cache (tmpfs, for one, does not).
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) == 0) {
        m_direct.reset(new (std::nothrow) DirectWriter(m_fd));
        if (!m_direct) LeaveDirect();
    }
#endif
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() noexcept {
    m_direct.reset();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_inPlace) return;  // nothing of ours to remove
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

void OutputFile::LeaveDirect() {
    int error = 0;
    std::vector<std::string_view> rest;
    if (m_direct) {
        rest = m_direct->Finish(error);
        m_wentPastTheCache = m_wentPastTheCache || m_direct->WroteABlock();
    }
    if (error != 0) Fail(error);
#if defined(O_DIRECT)
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0) Fail(errno);
#endif
    for (const std::string_view bytes : rest) WriteBuffered(bytes);
    m_direct.reset();
}

OutputFile::Way OutputFile::WrittenBy() const {
    if (m_inPlace) return Way::kInPlace;
    return m_wentPastTheCache || (m_direct && m_direct->WroteABlock()) ? Way::kRenamedPastTheCache
                                                                       : Way::kRenamed;
}

void OutputFile::Write(std::string_view bytes) {
    while (m_direct && !bytes.empty()) {
        if (!m_direct->Put(bytes)) LeaveDirect();
    }
    WriteBuffered(bytes);
}

void OutputFile::WriteBuffered(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        bytes.remove_prefix(std::size_t(written));
    }
}

void OutputFile::Commit() {
    if (m_inPlace) {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR) Fail(errno);
        return;
    }
    // The last part of a block is written the usual way.
    if (m_direct) LeaveDirect();
    // A full disk may show only when the data reaches it.
    if (::fsync(m_fd) != 0 && errno != EINVAL) Fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) Fail(errno);
    m_temporary.clear();
    // The rename itself lasts once the folder's entry has reached the disk.
    const std::string folder = std::filesystem::path(m_path).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);  // some file systems refuse it for folders; the file is written
        ::close(dir);
    }
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

char DecimalSeparator() {
    // The user's numeric conventions as the environment names them (LC_ALL, LC_NUMERIC,
    // LANG); '.' when that locale is not installed or its separator is not one byte.
    const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (user == locale_t(0)) return '.';
    const char* point = ::nl_langinfo_l(RADIXCHAR, user);
    const char separator = point != nullptr && point[0] != '\0' && point[1] == '\0' &&
                                   static_cast<unsigned char>(point[0]) < 0x80
                               ? point[0]
                               : '.';
    ::freelocale(user);
    return separator;
}

bool WritesToStandardOutput(std::string_view path) { return path == "-" || path == "/dev/stdout"; }

void OutputFile::Fail(int error) {
    Discard();
    ThrowCannotWrite(m_path == "-" ? std::string(kStandardOutputName) : FullPath(m_path),
                     ReasonOf(error));
}

namespace {
constexpr std::size_t kLargePage = std::size_t(2) << 20;
}

void* AllocateLarge(std::size_t size) {
    if (size < kLargePage) {
        void* block =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return block;
    }
    // Map a large page more than asked for, so the block can start on a large-page boundary.
    const std::size_t mapped = size + kLargePage;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = std::uintptr_t(raw);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    const std::uintptr_t mappedEnd = start + mapped;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t tailStart = (tail + page - 1) & ~(page - 1);
    if (mappedEnd > tailStart) ::munmap(reinterpret_cast<void*>(tailStart), mappedEnd - tailStart);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a refusal changes nothing
#endif
    return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* block, std::size_t size) {
    if (block != nullptr) ::munmap(block, size);
}

void DiscardLarge(void* block, std::size_t size) noexcept {
    // Private anonymous pages given back read as zeros.
    if (block != nullptr) ::madvise(block, size, MADV_DONTNEED);
}

void Prefault(void* block, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(block) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(block) + size) & ~(page - 1);
    // Older systems refuse; the pages then come one fault at a time, as ever.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

namespace {

// Where Windows uses a code page other than 1252 for a language's non-Unicode programs.
struct LanguagePage {
    std::string_view language;
    int codePage;
};

constexpr LanguagePage kLanguagePages[] = {
    {"ja", 932},   {"ko", 949},   {"th", 874},   {"cs", 1250},  {"pl", 1250},  {"hu", 1250},
    {"sk", 1250},  {"sl", 1250},  {"hr", 1250},  {"ro", 1250},  {"sq", 1250},  {"bs", 1250},
    {"ru", 1251},  {"uk", 1251},  {"be", 1251},  {"bg", 1251},  {"mk", 1251},  {"sr", 1251},
    {"kk", 1251},  {"ky", 1251},  {"tt", 1251},  {"mn", 1251},  {"tg", 1251},  {"ba", 1251},
    {"el", 1253},  {"tr", 1254},  {"az", 1254},  {"he", 1255},  {"iw", 1255},  {"ar", 1256},
    {"fa", 1256},  {"ur", 1256},  {"et", 1257},  {"lv", 1257},  {"lt", 1257},  {"vi", 1258},
};

// The name the C library's converter knows a code page by.
std::string ConverterName(int codePage) { return "CP" + std::to_string(codePage); }

bool IsDoubleBytePage(int codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

}  // namespace

int CodePageForLocale(std::string_view locale) {
    const std::size_t languageEnd = locale.find_first_of("_.@");
    const std::string_view language = locale.substr(0, languageEnd);
    std::string_view territory;
    if (languageEnd != std::string_view::npos && locale[languageEnd] == '_') {
        territory = locale.substr(languageEnd + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    const bool latin = locale.find("@latin") != std::string_view::npos;
    if (language == "zh") {
        return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
    }
    if (latin && language == "sr") return 1250;
    if (latin && language == "uz") return 1254;
    for (const LanguagePage& entry : kLanguagePages) {
        if (entry.language == language) return entry.codePage;
    }
    return 1252;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool MakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > most) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || content.size() + std::size_t(n) > most) {  // grown meanwhile
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return content;
}

FileLock::FileLock(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
    if (m_fd < 0) return;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

bool FileLock::Held() const { return m_fd >= 0; }

int DefaultCodePage() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return CodePageForLocale(value);
    }
    return 1252;
}

CodePageDecoder::CodePageDecoder(int codePage)
    : m_codePage(codePage == 0 ? DefaultCodePage() : codePage) {
    if (IsDoubleBytePage(m_codePage)) {
        const iconv_t converter = ::iconv_open("UTF-8", ConverterName(m_codePage).c_str());
        if (converter != iconv_t(-1)) {
            m_converter = converter;
            return;
        }
        m_codePage = 1252;
    }
    // A single-byte page is a table of its 128 upper bytes.
    iconv_t converter = iconv_t(-1);
    if (m_codePage != 1252) {
        converter = ::iconv_open("UTF-8", ConverterName(m_codePage).c_str());
        if (converter == iconv_t(-1)) m_codePage = 1252;
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        char* const at = m_high[b - 0x80];
        char* end = nullptr;
        if (converter != iconv_t(-1)) {
            char in = char(b);
            char* inPtr = &in;
            std::size_t inLeft = 1;
            char buffer[8];
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
            if (::iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1) &&
                ::iconv(converter, nullptr, nullptr, &outPtr, &outLeft) != std::size_t(-1) &&
                inLeft == 0 && outPtr - buffer >= 1 && outPtr - buffer <= 3) {
                std::memcpy(at, buffer, std::size_t(outPtr - buffer));
                end = at + (outPtr - buffer);
            }
        } else if (b < 0xA0) {
            end = PutCodePoint(at, kCp1252High[b - 0x80]);
        }
        if (end == nullptr) end = PutCodePoint(at, b);  // unassigned: the byte's own value
        m_highLength[b - 0x80] = static_cast<unsigned char>(end - at);
    }
    if (converter != iconv_t(-1)) ::iconv_close(converter);
}

CodePageDecoder::~CodePageDecoder() {
    if (m_converter != nullptr) ::iconv_close(static_cast<iconv_t>(m_converter));
}

void CodePageDecoder::AppendDoubleByte(std::string_view bytes, bool last, Text& out) {
    const iconv_t converter = static_cast<iconv_t>(m_converter);
    std::string joined;
    if (!m_carry.empty()) {
        joined = m_carry;
        joined.append(bytes);
        bytes = joined;
        m_carry.clear();
    }
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        // Plain ASCII goes straight through; the converter gets the stretch from the first
        // upper byte up to one byte past the last, which may be the second byte of a character.
        const char* high = p;
        while (high != end && static_cast<unsigned char>(*high) < 0x80) ++high;
        out.Append(std::string_view(p, std::size_t(high - p)));
        if (high == end) break;
        const char* stretchEnd = high;
        while (stretchEnd != end && static_cast<unsigned char>(*stretchEnd) >= 0x80) ++stretchEnd;
        if (stretchEnd != end) ++stretchEnd;

        char* in = const_cast<char*>(high);
        std::size_t inLeft = std::size_t(stretchEnd - high);
        char* const outStart = out.Reserve(inLeft * 3 + 3);
        char* outPtr = outStart;
        std::size_t outLeft = inLeft * 3 + 3;
        const std::size_t result = ::iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        const int error = result == std::size_t(-1) ? errno : 0;
        out.Commit(std::size_t(outPtr - outStart));
        p = in;
        if (error == EILSEQ || (error == EINVAL && (stretchEnd != end || last))) {
            // Not a character, or one cut by the very end of the text.
            out.Append(kReplacementCharacter);
            ++p;
        } else if (error == EINVAL) {
            m_carry.assign(p, end);  // completed by the next call
            break;
        }
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    if (last && !m_carry.empty()) {
        for (std::size_t i = 0; i < m_carry.size(); ++i) out.Append(kReplacementCharacter);
        m_carry.clear();
    }
}

}  // namespace botsift::platform
