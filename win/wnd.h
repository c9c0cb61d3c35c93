#pragma once

// The one window base of Botsift.exe: a window's HWND is bound to its object when the window
// is created (at WM_NCCREATE, through GWLP_USERDATA) and every message goes to the object's
// OnMessage(), which hands each message it knows to a named handler. No window writes a
// window procedure of its own. Controls whose messages a window wants to see first (the
// file-name box) are subclassed through the same base.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace botsift::win {

class Wnd {
public:
    Wnd() = default;
    // Destroys the window while it is still there.
    virtual ~Wnd();
    Wnd(const Wnd&) = delete;
    Wnd& operator=(const Wnd&) = delete;

    // The window while it is open; null before it is created and once it is destroyed.
    HWND hwnd() const { return m_hwnd; }
    HWND Control(int id) const { return GetDlgItem(m_hwnd, id); }

    // A window class of the program's: its name, background and icon. Registered once.
    struct ClassArgs {
        const wchar_t* name = nullptr;
        HBRUSH background = nullptr;  // null: the dialog face
        HICON icon = nullptr;
    };
    struct CreateArgs {
        ClassArgs windowClass;
        std::wstring title;
        DWORD style = 0;
        DWORD exStyle = 0;
        RECT rect = {CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};  // left, top, width, height
        HWND parent = nullptr;  // the owner of a top-level window, the parent of a child
        int id = 0;             // a child's control identifier
    };
    // Creates the window; throws std::runtime_error when the system cannot.
    HWND CreateWnd(const CreateArgs& args);

    // What a subclassed control's messages go through first: a result, or nothing for the
    // control's own handling.
    using SubclassHandler = std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)>;
    // `handler` sees `control`'s messages first while the control lives.
    static void Subclass(HWND control, SubclassHandler handler);

protected:
    // The window's messages; what it does not handle goes to DefWindowProc.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) {
        return DefWindowProcW(m_hwnd, message, wParam, lParam);
    }
    // The window has gone (after WM_NCDESTROY); hwnd() is null.
    virtual void OnDestroyed() {}

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd = nullptr;
};

// The window font, Tahoma 9 pt, and its bold face at each DPI a window has asked for. Every
// window takes its fonts from here; they live until the program ends, so that no control is
// ever left holding a deleted font.
class Fonts {
public:
    static HFONT Normal(UINT dpi);
    static HFONT Bold(UINT dpi);
};

}  // namespace botsift::win
