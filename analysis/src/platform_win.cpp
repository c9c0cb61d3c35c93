// Windows side of the platform seam.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <new>
#include <string>

#include "botsift/errors.h"
#include "botsift/platform.h"
#include "botsift/text.h"

namespace botsift::platform {
namespace {

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted. Empty input returns early because the API reports a zero length as an
// error.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const wchar_t* wide, int length) {
    // Also covers a failed FormatMessageW in SystemMessage, where the length is 0 and the buffer
    // may still be null.
    if (length <= 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast of a pointer to a pointer; LocalFree must release it.
    // IGNORE_INSERTS is needed because no insert arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = Utf8(buffer, int(length));
    LocalFree(buffer);
    return message;
}

}  // namespace

bool IsExistingFile(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. Widening before the
    // shift keeps the high half.
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    // The measuring call counts the terminator, the filling call does not: "C:\a" gives 5, then 4.
    // Converting `written` characters therefore leaves the terminator out.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    return Utf8(full.data(), int(written));
}

InputFile::InputFile(const std::string& path) : m_path(path) {
    // While this handle is open, others may open the file for reading but not for writing.
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) Fail(int(GetLastError()));
    m_handle = handle;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        // CloseHandle may replace the last error, so it is read first. The handle is closed here
        // because a throwing constructor gets no destructor call.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        m_handle = nullptr;
        Fail(int(error));
    }
    m_size = std::uint64_t(size.QuadPart);
}

InputFile::~InputFile() {
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
}

std::size_t InputFile::Read(char* buffer, std::size_t capacity) {
    // ReadFile takes a 32-bit count, so a request above 1 GiB is cut to 1 GiB rather than wrapped.
    // The caller sees a short read and asks again.
    const DWORD want = capacity > (1u << 30) ? DWORD(1u << 30) : DWORD(capacity);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(m_handle), buffer, want, &got, nullptr)) {
        Fail(int(GetLastError()));
    }
    return got;
}

void InputFile::Seek(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(static_cast<HANDLE>(m_handle), distance, nullptr, FILE_BEGIN)) {
        Fail(int(GetLastError()));
    }
}

// The error code arrives as an argument, so the system calls made by FullPath cannot overwrite it
// before it is turned into a message.
void InputFile::Fail(int error) const {
    ThrowCannotOpen(FullPath(m_path), SystemMessage(DWORD(error)));
}

void* AllocateLarge(std::size_t size) {
    // Committed pages read as zeros, as on the POSIX side. These are pages of the ordinary size.
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreeLarge(void* block, std::size_t) {
    // MEM_RELEASE frees the whole reservation and demands a size of 0, so the size parameter goes
    // unused.
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

void AppendDefaultCodePage(std::string_view bytes, std::string& carry, bool last, Text& out) {
    // A double-byte code page may cut a character at the end of a piece: keep a lead byte
    // that has no trail byte yet for the next call.
    std::string piece = carry + std::string(bytes);
    carry.clear();
    // The walk must start on a character boundary, because a trail byte can have the same value as
    // a lead byte; putting the carry in front ensures it. If 0xD6 is a lead byte, the piece 41 D6
    // converts 41 and carries D6.
    std::size_t complete = 0;
    while (complete < piece.size()) {
        const bool lead = IsDBCSLeadByte(BYTE(piece[complete]));
        if (lead && complete + 1 == piece.size() && !last) break;
        complete += lead ? 2 : 1;
    }
    // A lead byte at the very end of the last piece counts as two and steps one past the end. It
    // is then converted alone, and the carry stays empty.
    if (complete > piece.size()) complete = piece.size();
    carry.assign(piece, complete, std::string::npos);
    // Either there was no input or just one cut lead byte, now in the carry. The conversion call
    // rejects a zero length.
    if (complete == 0) return;
    const int n = MultiByteToWideChar(CP_ACP, 0, piece.data(), int(complete), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, piece.data(), int(complete), wide.data(), n);
    out.Append(Utf8(wide.data(), n));
}

}  // namespace botsift::platform
