#pragma once

// Work spread over the processor's cores while the calling thread waits for all of it.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace botsift {

// How many threads take part in one job: one per core, at most four.
inline unsigned WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// Runs work(k) for every k from 0 to count - 1, k = 0 on the calling thread and the others on
// threads of their own, and returns when all have finished.
template <class Work>
void RunSideBySide(std::size_t count, const Work& work) {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < count; ++k) helpers.emplace_back([&work, k] { work(k); });
    if (count > 0) work(0);
}

}  // namespace botsift
