#pragma once

// The follow of a log ("实时追踪") that the controller keeps while it is on: a thread of its
// own and what it found. Only the controller's sources include it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/ingest/follow.h"

namespace botsift {

// The follow's own thread polls the log about every followInterval into rows of its own, and
// wakes the view when it found some; the window's thread takes them into the list when no run
// goes on (a run may be reading the list's rows).
class Controller::Follow {
public:
    Follow(Controller& controller, const ReadEnd& end)
        : m_view(controller.m_view), m_spiders(*controller.FSpiderList),
          m_interval(controller.followInterval), m_follower(end.path) {
        m_follower.Resume(end);
        m_thread = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
    ~Follow() {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_thread.request_stop();
        }
        m_woken.notify_all();
    }
    Follow(const Follow&) = delete;
    Follow& operator=(const Follow&) = delete;

    // What the polls found since the last call.
    struct Found {
        RowStore rows;
        std::vector<AppendNotice> notices;
    };
    Found Take() {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return std::exchange(m_found, Found{});
    }

private:
    void Loop(const std::stop_token& stop) {
        std::string failure;  // the last poll's, told once until it changes
        while (!stop.stop_requested()) {
            RowStore rows;
            std::vector<AppendNotice> notices;
            try {
                m_follower.Poll(m_spiders, rows, notices);
                failure.clear();
            } catch (const std::exception& error) {
                // A log that cannot be read now is tried again at the next poll.
                if (failure != error.what()) notices.push_back({false, error.what()});
                failure = error.what();
            } catch (...) {
                notices.push_back({false, ErrorMessage(std::current_exception())});
            }
            if (rows.size() != 0 || !notices.empty()) {
                {
                    const std::lock_guard<std::mutex> hold(m_mutex);
                    try {
                        m_found.rows.Splice(std::move(rows));
                    } catch (const std::bad_alloc&) {
                        notices.push_back({false, "Out of memory"});
                    }
                    for (AppendNotice& notice : notices) m_found.notices.push_back(std::move(notice));
                }
                m_view.Wake();
            }
            std::unique_lock<std::mutex> hold(m_mutex);
            m_woken.wait_for(hold, stop, m_interval, [] { return false; });
        }
    }

    ControllerView& m_view;
    const SpiderTable& m_spiders;
    const std::chrono::milliseconds m_interval;
    LogFollower m_follower;  // the thread's own
    std::mutex m_mutex;
    std::condition_variable_any m_woken;
    Found m_found;
    std::jthread m_thread;  // last: stopped and joined before the rest goes
};

}  // namespace botsift
