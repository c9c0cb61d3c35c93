#pragma once

// Work on a thread of its own while the window's thread waits for it without blocking (it
// goes on repainting and showing progress): what the work throws is kept and rethrown on the
// window's thread, and the run going on can be asked to stop from there, when the window
// closes or the program quits. Jobs are started and finished on the window's thread only.

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "botsift/progress.h"

namespace botsift {

class BackgroundJob {
public:
    // Starts `work`; `finished` is called on the work's thread once the work has ended, to
    // wake the window's thread.
    BackgroundJob(Progress& progress, const std::function<void()>& work,
                  const std::function<void()>& finished)
        : m_progress(progress), m_outer(s_running) {
        m_thread = std::thread([this, work, finished] {
            try {
                work();
            } catch (...) {
                m_error = std::current_exception();
            }
            m_done = true;
            finished();
        });
        s_running = this;
    }
    ~BackgroundJob() {
        if (m_thread.joinable()) m_thread.join();
        s_running = m_outer;
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    bool Done() const { return m_done; }
    // Waits for the work's thread, then rethrows what the work threw.
    void Finish() {
        m_thread.join();
        s_running = m_outer;
        if (m_error) std::rethrow_exception(m_error);
    }

    // Whether a job is going on, and a request that it (the innermost) stop.
    static bool Running() { return s_running != nullptr; }
    static void CancelRunning() {
        if (s_running != nullptr) s_running->m_progress.Cancel();
    }

private:
    static inline BackgroundJob* s_running = nullptr;

    Progress& m_progress;
    BackgroundJob* const m_outer;
    std::exception_ptr m_error;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace botsift
