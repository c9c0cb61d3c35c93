#pragma once

// The progress window of a long run, owned by the main window (which takes no input while
// the run goes on): what is being done, the share done, the rows so far and "取消" (Esc and
// the close button too), which ask the controller to stop the run.

#include <windows.h>

#include <functional>

#include "botsift/app/controller.h"
#include "wnd.h"

namespace botsift::win {

// The progress window's class and its controls, which tests find it by.
inline constexpr wchar_t kProgressClass[] = L"BotsiftProgress";
enum ProgressControlId : int { kLblWhat = 501, kPbrDone, kLblRows };

class TfrmProgress : public Wnd {
public:
    explicit TfrmProgress(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}

    // Created centred over `owner`, shown, with the focus on 取消.
    void Create(HWND owner, const ProgressView& progress);
    void Show(const ProgressView& progress);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Layout();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }

    std::function<void()> m_cancel;
    UINT m_dpi = 96;
};

}  // namespace botsift::win
