// What the input file does alike on every system: its reads' bookkeeping, its failures, and
// the faults tests make on demand.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "inputfile.h"

namespace botsift::platform {
namespace {

std::mutex g_faultLock;
std::condition_variable g_faultChanged;
InputFault g_fault;
std::atomic<bool> g_faultSet{false};

}  // namespace

void SetInputFault(const InputFault& fault) {
    {
        const std::lock_guard lock(g_faultLock);
        g_fault = fault;
        g_faultSet.store(fault.kind != InputFault::Kind::kNone, std::memory_order_release);
    }
    g_faultChanged.notify_all();  // held reads go on
}

namespace detail {

OpenFault NextOpenFault() {
    OpenFault met;
    if (!g_faultSet.load(std::memory_order_acquire)) return met;
    const std::lock_guard lock(g_faultLock);
    if (g_fault.opensBefore != 0) {
        --g_fault.opensBefore;
        return met;
    }
    if (g_fault.opens == 0) return met;
    --g_fault.opens;
    switch (g_fault.kind) {
        case InputFault::Kind::kNone:
            break;
        case InputFault::Kind::kOpenFails:
            met.fails = true;
            break;
        case InputFault::Kind::kSizeShrinks:
            met.sizeAtMost = g_fault.at;
            break;
        case InputFault::Kind::kReadShort:
            met.readEnd = g_fault.at;
            break;
        case InputFault::Kind::kReadHeld:
            met.heldFrom = g_fault.at;
            break;
    }
    return met;
}

void WaitWhileHeld() {
    std::unique_lock lock(g_faultLock);
    g_faultChanged.wait(lock, [] { return g_fault.kind != InputFault::Kind::kReadHeld; });
}

}  // namespace detail

std::size_t InputFile::Read(char* buffer, std::size_t capacity) {
    if (m_position >= m_readEnd) return 0;
    if (m_position + capacity > m_heldFrom) {
        // Up to the hold, then nothing more until it is let go.
        if (m_position < m_heldFrom) {
            capacity = std::size_t(m_heldFrom - m_position);
        } else {
            detail::WaitWhileHeld();
        }
    }
    capacity = std::size_t(std::min<std::uint64_t>(capacity, m_readEnd - m_position));
    const std::size_t got = ReadSystem(buffer, capacity);
    m_position += got;
    return got;
}

std::size_t InputFile::ReadFully(char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size) {
        const std::size_t got = Read(buffer + length, size - length);
        if (got == 0) break;
        length += got;
    }
    return length;
}

void InputFile::Seek(std::uint64_t offset) {
    SeekSystem(offset);
    m_position = offset;
}

void InputFile::Fail(int error) const {
    // Every file is opened after a check that it is there: one not found now went away since.
    if (CauseOf(error) == SystemCause::kPathNotFound) ThrowFileVanished(FullPath(m_path));
    ThrowCannotOpen(FullPath(m_path), ReasonOf(error));
}

}  // namespace botsift::platform
