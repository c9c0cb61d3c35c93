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
#include "botsift/verify/verification.h"

namespace botsift {

// The follow's own thread polls the log about every followInterval into rows of its own, and
// wakes the view when it found some; the window's thread takes them into the list when no run
// goes on (a run may be reading the list's rows). When the list's crawlers were checked, the
// claims among the new rows are checked too, once their rows are handed over: those the
// verdicts known (the cache's among them) do not answer are asked by DNS.
class Controller::Follow {
public:
    // `end`: the log to follow; `listed`: where the reading of every log of the list ended, those
    // of its folder and series followed too, from there; `held`: the files the list has rows
    // of (LogFollower::Hold).
    Follow(Controller& controller, const ReadEnd& end, const std::vector<ReadEnd>& listed,
           std::vector<platform::FileIdentity> held)
        : m_view(controller.m_view), m_spiders(*controller.FSpiderList),
          m_interval(controller.followInterval), m_follower(end.path),
          m_verify(controller.m_verified), m_dns(controller.dnsOptions),
          m_cachePath(controller.CachePath()), m_labels(m_spiders.Labels()) {
        if (m_verify) m_known.Merge(controller.m_verdicts);
        m_follower.Resume(end);
        for (const ReadEnd& other : listed) m_follower.Resume(other);
        m_follower.Hold(std::move(held));
        m_thread = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
    ~Follow() { Halt(); }
    Follow(const Follow&) = delete;
    Follow& operator=(const Follow&) = delete;

    // Stops the thread and waits for it; then where the follow got in each log (Ends).
    std::vector<ReadEnd> Stop() {
        Halt();
        return m_follower.Ends();
    }

    // What the polls found since the last call.
    struct Found {
        RowStore rows;
        std::vector<AppendNotice> notices;
        VerdictStore verdicts;  // of claims among rows handed over before
    };
    Found Take() {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return std::exchange(m_found, Found{});
    }

private:
    void Halt() {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_thread.request_stop();
        }
        m_checking.Cancel();  // a check waiting for the DNS stops at once
        m_woken.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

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
            std::vector<Claim> claims;
            if (m_verify && rows.size() != 0) {
                try {
                    claims = CollectClaims(rows);
                } catch (const std::bad_alloc&) {
                    // The next rows' claims are checked again.
                }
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
            if (!claims.empty()) Check(claims);
            std::unique_lock<std::mutex> hold(m_mutex);
            m_woken.wait_for(hold, stop, m_interval, [] { return false; });
        }
    }

    void Check(const std::vector<Claim>& claims) {
        Verification checked;
        try {
            VerifyClaims(claims, m_labels, m_known, m_dns, m_cachePath, m_checking, checked);
        } catch (...) {
            // Stopped, or out of memory: what was found so far is still shown.
        }
        if (checked.found.empty()) return;
        m_known.Merge(checked.found);
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_found.verdicts.Merge(checked.found);
        }
        m_view.Wake();
    }

    ControllerView& m_view;
    const SpiderTable& m_spiders;
    const std::chrono::milliseconds m_interval;
    LogFollower m_follower;  // the thread's own
    // The check of new claims, on the thread's own: what is known of them, and how to ask.
    const bool m_verify;
    const DnsOptions m_dns;
    const std::string m_cachePath;
    const std::vector<std::string> m_labels;
    VerdictStore m_known;
    Progress m_checking;
    std::mutex m_mutex;
    std::condition_variable_any m_woken;
    Found m_found;
    std::jthread m_thread;  // last: stopped and joined before the rest goes
};

}  // namespace botsift
