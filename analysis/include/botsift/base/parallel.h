#pragma once

// Work spread over the processor's cores while the calling thread waits for all of it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace botsift {

// How many threads take part in one job: one per core, at most four.
inline unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

namespace detail {
// Threads that may still be started before starting one fails as the system fails it when it
// has no more to give; negative: no limit. Tests set it to drive the fallback.
inline std::atomic<int> g_threadStartsLeft{-1};

template <class Body>
std::jthread StartThread(Body&& body) {
    int left = g_threadStartsLeft.load();
    while (left >= 0) {
        if (left == 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        if (g_threadStartsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return std::jthread(std::forward<Body>(body));
}
}  // namespace detail

// Runs work(k) for every k from 0 to count - 1, k = 0 on the calling thread and the others on
// threads of their own, and returns when all have finished. When the system refuses a thread,
// the calling thread does that share itself. An exception from any share reaches the caller
// once every share has stopped; of several, the one of the lowest k.
template <class Work>
void RunSideBySide(std::size_t count, const Work& work) {
    if (count == 0) return;
    std::vector<std::exception_ptr> errors(count);
    const auto run = [&](std::size_t k) {
        try {
            work(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::size_t started = 1;
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(count - 1);
        try {
            for (; started < count; ++started) {
                helpers.push_back(detail::StartThread([&run, started] { run(started); }));
            }
        } catch (const std::system_error&) {
            // No more threads: what is left runs here.
        }
        run(0);
        for (std::size_t k = started; k < count; ++k) run(k);
    }  // the helpers are joined here
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

// How many shares a pass over `count` rows is cut into: one for a small pass, whose threads
// would cost more than they save, else one per worker.
inline std::size_t SharesOf(std::size_t count) { return count < 65536 ? 1 : WorkerCount(); }

// Runs work(k, begin, end) side by side for each of `shares` shares of the items 0 to
// count - 1, share k holding [begin, end), the shares in order and as even as can be.
template <class Work>
void ForEachShare(std::size_t count, std::size_t shares, const Work& work) {
    RunSideBySide(shares, [&](std::size_t k) { work(k, count * k / shares, count * (k + 1) / shares); });
}

}  // namespace botsift
