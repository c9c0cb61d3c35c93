/*
 * Runs a Controller by waiting: Wake sets a flag under the mutex, a wait consumes it, and Tick and
 * Deliver follow until the controller is no longer busy.
 */
#include "botsift/app/controller.h"

#include <chrono>

namespace botsift {

void WaitingView::Wake() {
    const std::lock_guard lock(m_mutex);
    m_wake = true;
    m_woken.notify_all();
}

void WaitingView::RunToEnd(Controller& controller, const std::function<void()>& during) {
    while (controller.Busy()) {
        {
            std::unique_lock lock(m_mutex);
            // After 20 ms without a wake the loop goes on, so Tick still runs. The flag keeps a
            // Wake that came before the wait.
            m_woken.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_wake; });
            m_wake = false;
        }
        controller.Tick();
        if (during) during();
        controller.Deliver();
    }
}

bool WaitingView::WaitForWake(Controller& controller, std::chrono::milliseconds most) {
    bool woken = false;
    {
        std::unique_lock lock(m_mutex);
        woken = m_woken.wait_for(lock, most, [this] { return m_wake; });
        m_wake = false;
    }
    controller.Deliver();
    RunToEnd(controller);
    return woken;
}

}  // namespace botsift
