#pragma once

// Makes allocations fail on purpose, to test what out-of-memory leaves behind. Include it in
// exactly one source file of a test program: it replaces the global operator new.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace botsift::test {

// Allocations of at least g_smallestFailing bytes that may still succeed; negative: no limit.
inline std::atomic<long> g_allocationsLeft{-1};
inline std::atomic<std::size_t> g_smallestFailing{0};

inline void* Allocate(std::size_t size) {
    if (size >= g_smallestFailing) {
        long left = g_allocationsLeft.load();
        while (left >= 0) {
            if (left == 0) throw std::bad_alloc();
            if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) break;
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// Lets `count` more allocations of at least `smallest` bytes succeed while it lives, then
// fails every further one.
class AllocationLimit {
public:
    explicit AllocationLimit(long count, std::size_t smallest = 0) {
        g_smallestFailing = smallest;
        g_allocationsLeft = count;
    }
    ~AllocationLimit() { g_allocationsLeft = -1; }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace botsift::test

void* operator new(std::size_t size) { return botsift::test::Allocate(size); }
void* operator new[](std::size_t size) { return botsift::test::Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return botsift::test::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
