/*
 * Ties each window to a C++ object and sends its messages there, and keeps the shared fonts.
 * CreateWnd() passes the object's address to the system, and Procedure() stores it in the window's
 * user data at WM_NCCREATE and reads it back for later messages. The link ends at WM_NCDESTROY or
 * in the destructor, whichever comes first. Subclassed controls take another path, through a
 * handler on the heap that lives as long as the control.
 */
#include "wnd.h"

#include <commctrl.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace botsift::win {

Wnd::~Wnd() {
    if (m_hwnd == nullptr) return;
    const HWND hwnd = m_hwnd;
    // The object is going: no message of the window's last ones reaches it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    m_hwnd = nullptr;
    // With the user data already zero, Procedure() gives the last messages to DefWindowProcW, so
    // OnDestroyed() does not run on this path.
    DestroyWindow(hwnd);
}

HWND Wnd::CreateWnd(const CreateArgs& args) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    // The class is looked up by name first, so a later window with the same class name gets the
    // background and icon of the first.
    if (!GetClassInfoExW(instance, args.windowClass.name, &windowClass)) {
        windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &Wnd::Procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = args.windowClass.icon;
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.hbrBackground = args.windowClass.background != nullptr
                                        ? args.windowClass.background
                                        : GetSysColorBrush(COLOR_BTNFACE);
        windowClass.lpszClassName = args.windowClass.name;
        RegisterClassExW(&windowClass);
    }
    // The menu argument doubles as the control identifier for a child; for other windows it would
    // be taken as a menu handle, hence null. WM_NCCREATE arrives inside this call, so hwnd()
    // already works in the handlers that run before it returns.
    const HWND hwnd = CreateWindowExW(
        args.exStyle, args.windowClass.name, args.title.c_str(), args.style, args.rect.left,
        args.rect.top, args.rect.right, args.rect.bottom, args.parent,
        (args.style & WS_CHILD) != 0 ? HMENU(INT_PTR(args.id)) : nullptr, instance, this);
    if (hwnd == nullptr) throw std::runtime_error("Cannot create a window");
    return hwnd;
}

LRESULT Wnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

LRESULT CALLBACK Wnd::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* window = static_cast<Wnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        window->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(window));
    }
    auto* window = reinterpret_cast<Wnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent before WM_NCCREATE, or after the link is cut, have no object.
    if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // OnMessage() goes first because Default() still needs m_hwnd. Nothing touches the object
        // after OnDestroyed(), so an override may delete it; the destructor then finds a null
        // m_hwnd.
        const LRESULT result = window->OnMessage(message, wParam, lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window->m_hwnd = nullptr;
        window->OnDestroyed();
        return result;
    }
    return window->OnMessage(message, wParam, lParam);
}

namespace {

LRESULT CALLBACK SubclassProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR data) {
    auto* handler = reinterpret_cast<Wnd::SubclassHandler*>(data);
    // The handler does not see this message; it is freed once the default handling has returned.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, &SubclassProcedure, 1);
        const std::unique_ptr<Wnd::SubclassHandler> owned(handler);
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
    if (const std::optional<LRESULT> result = (*handler)(message, wParam, lParam)) return *result;
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

void Wnd::Subclass(HWND control, SubclassHandler handler) {
    auto owned = std::make_unique<SubclassHandler>(std::move(handler));
    // The control owns the handler only if the subclassing succeeded; otherwise it is freed here.
    if (SetWindowSubclass(control, &SubclassProcedure, 1, DWORD_PTR(owned.get()))) owned.release();
}

namespace {

struct FontCache {
    std::map<UINT, HFONT> normal, bold;
    ~FontCache() {
        for (const auto& [dpi, font] : normal) DeleteObject(font);
        for (const auto& [dpi, font] : bold) DeleteObject(font);
    }
};

FontCache& Cache() {
    static FontCache cache;
    return cache;
}

// The negative height asks for character height, not cell height: 9 pt gives -12 at 96 DPI and -18
// at 144.
HFONT MakeFont(UINT dpi, int weight) {
    // Tahoma 9 pt, as the design has it; the system falls back for the Chinese glyphs.
    return CreateFontW(-MulDiv(9, int(dpi), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH, L"Tahoma");
}

}  // namespace

HFONT Fonts::Normal(UINT dpi) {
    // A new DPI gets a null entry, filled below; if creation fails it stays null and the next call
    // tries again.
    HFONT& font = Cache().normal[dpi];
    if (font == nullptr) font = MakeFont(dpi, FW_NORMAL);
    return font;
}

HFONT Fonts::Bold(UINT dpi) {
    HFONT& font = Cache().bold[dpi];
    if (font == nullptr) font = MakeFont(dpi, FW_BOLD);
    return font;
}

}  // namespace botsift::win
