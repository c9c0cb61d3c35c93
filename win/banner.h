#pragma once

// The banner strip: the system's web browser control hosted in a child window through plain
// COM (client site, in-place site and frame, and a host UI handler that turns off the context
// menu, the scroll bars, the 3D border and text selection). A failed navigation is reported
// once through `onError`.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace botsift::win {

class BannerSite;

class BannerHost {
public:
    // Hosts the browser in `window` and starts loading `url`; null when the browser control
    // cannot be created, which the caller treats as a failed navigation.
    static std::unique_ptr<BannerHost> Create(HWND window, const std::wstring& url,
                                              std::function<void()> onError);
    ~BannerHost();
    BannerHost(const BannerHost&) = delete;
    BannerHost& operator=(const BannerHost&) = delete;

    // The host window changed its size.
    void Resize();

private:
    BannerHost() = default;

    BannerSite* m_site = nullptr;  // a COM object: released, not deleted
};

}  // namespace botsift::win
