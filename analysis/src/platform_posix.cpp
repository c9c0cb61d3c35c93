// POSIX side of the platform seam.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "botsift/errors.h"
#include "botsift/platform.h"
#include "botsift/text.h"

namespace botsift::platform {
namespace {

// Windows-1252 for 0x80..0x9F; the five bytes it leaves unassigned keep their own value, as
// do 0xA0..0xFF, which equal their Latin-1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// stat follows symbolic links, so a link counts as what it points to. Whatever is not a directory
// passes, a pipe or a device included.
bool IsExistingFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::uint64_t(st.st_size);
}

// The file need not exist. When no absolute form can be had, the path comes back as given, so Fail
// still has a name to show.
std::string FullPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

InputFile::InputFile(const std::string& path) : m_path(path) {
    // A signal can interrupt open before it yields a descriptor; just that case is tried again,
    // other errors go to Fail.
    do {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) Fail(errno);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        // close may overwrite errno, so the reason is saved first. The destructor does not run for
        // a constructor that throws, so the descriptor has to be closed here.
        const int error = errno;
        ::close(m_fd);
        Fail(error);
    }
    m_size = std::uint64_t(st.st_size);
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// May return fewer bytes than asked for. With a nonzero capacity, 0 means the end of the file, and
// TextStream::Fill ends the text on it.
std::size_t InputFile::Read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, capacity);
        if (got >= 0) return std::size_t(got);
        if (errno != EINTR) Fail(errno);
    }
}

void InputFile::Seek(std::uint64_t offset) {
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) Fail(errno);
}

void InputFile::Fail(int error) const { ThrowCannotOpen(FullPath(m_path), std::strerror(error)); }

namespace {
// 2 MiB. It must stay a power of two, because AllocateLarge rounds with a mask made from it.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
}

void* AllocateLarge(std::size_t size) {
    // Map a large page more than asked for, so the block can start on a large-page boundary.
    const std::size_t mapped = size + kLargePage;
    // Anonymous pages start out as zeros, which SlotTable in report.cpp relies on for its empty
    // slots.
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = std::uintptr_t(raw);
    // Rounds up to the boundary: a start of 0x40001000 gives 0x40200000, and the 0x1FF000 bytes
    // before it are unmapped next.
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    const std::uintptr_t mappedEnd = start + mapped;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Unmapping must begin on a page boundary. A size of 5000 with 4096-byte pages keeps 8192
    // bytes, the same pages that FreeLarge's munmap covers when it rounds 5000 up.
    const std::uintptr_t tailStart = (tail + page - 1) & ~(page - 1);
    if (mappedEnd > tailStart) ::munmap(reinterpret_cast<void*>(tailStart), mappedEnd - tailStart);
#if defined(MADV_HUGEPAGE)
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a refusal changes nothing
#endif
    return reinterpret_cast<void*>(aligned);
}

// `size` must be the one passed to AllocateLarge; a smaller one could leave pages mapped.
void FreeLarge(void* block, std::size_t size) {
    if (block != nullptr) ::munmap(block, size);
}

void AppendDefaultCodePage(std::string_view bytes, std::string& carry, bool last, Text& out) {
    (void)carry;  // a single-byte code page never cuts a character
    (void)last;
    // Three bytes per input byte are enough, since no code point reached here is above 0xFFFF:
    // 0x80 becomes U+20AC, written E2 82 AC, and 0xE9 becomes C3 A9.
    char* p = out.Reserve(bytes.size() * 3);
    char* const start = p;
    for (const char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        char32_t cp = b < 0x80 ? b : b < 0xA0 ? kCp1252High[b - 0x80] : b;
        if (cp < 0x80) {
            *p++ = char(cp);
        } else if (cp < 0x800) {
            *p++ = char(0xC0 | (cp >> 6));
            *p++ = char(0x80 | (cp & 0x3F));
        } else {
            *p++ = char(0xE0 | (cp >> 12));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
            *p++ = char(0x80 | (cp & 0x3F));
        }
    }
    out.Commit(std::size_t(p - start));
}

}  // namespace botsift::platform
