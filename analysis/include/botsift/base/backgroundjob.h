#pragma once

// Work on a thread of its own: what the work throws is kept and rethrown by Finish() on the
// thread that started it, and `finished` tells, from the work's thread, that it has ended.
// Destroying a job that has not finished asks it to stop and waits for it.

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "botsift/base/progress.h"

namespace botsift {

class BackgroundJob {
public:
    BackgroundJob(Progress& progress, std::function<void()> work, std::function<void()> finished)
        : m_progress(progress) {
        m_thread = std::thread([this, work = std::move(work), finished = std::move(finished)] {
            try {
                work();
            } catch (...) {
                m_error = std::current_exception();
            }
            m_done.store(true);
            if (finished) finished();
        });
    }
    ~BackgroundJob() {
        if (!m_thread.joinable()) return;
        m_progress.Cancel();
        m_thread.join();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    bool Done() const { return m_done.load(); }
    // Waits for the work's thread, then rethrows what the work threw.
    void Finish() {
        if (m_thread.joinable()) m_thread.join();
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    Progress& m_progress;
    std::exception_ptr m_error;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace botsift
