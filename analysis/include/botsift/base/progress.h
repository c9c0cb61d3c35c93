#pragma once

// A long run as the window sees it: how much of it is done, how many rows it has so far, and
// a request to stop. The run's threads write it and the window's thread reads it; every part
// of it is atomic.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

namespace botsift {

// Thrown inside a run that was asked to stop; the window shows nothing for it.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

class Progress {
public:
    // A new run of `total` units of work (bytes read, rows sorted or written).
    void Start(std::uint64_t total) {
        m_total.store(total);
        m_done.store(0);
        m_rows.store(0);
        m_waiting.store(0);
    }
    void Advance(std::uint64_t units) {
        const std::uint64_t done = m_done.fetch_add(units, std::memory_order_relaxed) + units;
        const std::uint64_t cancelAt = m_cancelAt.load(std::memory_order_relaxed);
        if (cancelAt != kNever && done * kMillion >= cancelAt * Total()) Cancel();
    }
    void AddRows(std::uint64_t rows) { m_rows.fetch_add(rows, std::memory_order_relaxed); }
    // How many units wait on something outside the run (addresses whose DNS questions are not
    // answered yet).
    void SetWaiting(std::uint64_t units) { m_waiting.store(units, std::memory_order_relaxed); }

    std::uint64_t Total() const { return m_total.load(); }
    std::uint64_t Done() const { return m_done.load(std::memory_order_relaxed); }
    std::uint64_t Rows() const { return m_rows.load(std::memory_order_relaxed); }
    std::uint64_t Waiting() const { return m_waiting.load(std::memory_order_relaxed); }
    // The share done, 0 to 1.
    double Share() const {
        const std::uint64_t total = Total();
        return total == 0 ? 0.0 : double(std::min(Done(), total)) / double(total);
    }

    void Cancel() { m_cancelled.store(true); }
    // Cancels the run once `millionths` of its work are done, as a stop asked at that moment
    // would: a test's stop at a point of the work rather than of the clock, the same on every
    // machine. It holds through the run's later Start()s (a sort's total is known only then).
    void CancelAtShare(std::uint64_t millionths) { m_cancelAt.store(millionths); }
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    // Throws Cancelled once a stop was asked for.
    void Check() const {
        if (IsCancelled()) throw Cancelled();
    }

private:
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_rows{0};
    std::atomic<std::uint64_t> m_waiting{0};
    std::atomic<bool> m_cancelled{false};
    static constexpr std::uint64_t kNever = ~std::uint64_t(0);
    static constexpr std::uint64_t kMillion = 1000000;
    std::atomic<std::uint64_t> m_cancelAt{kNever};
};

// Checks `progress` when there is one.
inline void CheckProgress(const Progress* progress) {
    if (progress != nullptr) progress->Check();
}

}  // namespace botsift
