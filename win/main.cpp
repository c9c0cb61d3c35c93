// Botsift.exe: initialises COM for the window's thread and the common controls, creates the
// main window and runs the message loop.

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "ufrmBotsift.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    if (FAILED(OleInitialize(nullptr))) return 1;  // a single-threaded apartment
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS | ICC_TAB_CLASSES |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    int result = 0;
    {
        botsift::win::TfrmBotsift frmBotsift;
        frmBotsift.quitOnDestroy = true;
        frmBotsift.RememberPlaceIn(botsift::WindowPlacePath());
        frmBotsift.Create(instance, show);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) frmBotsift.HandleMessage(message);
        result = int(message.wParam);
    }
    OleUninitialize();
    return result;
}
