#pragma once

// What screen readers and test robots see of the window's own widgets: the link label as a
// link named by its text, the banner picture as a graphic; both can be pressed.

namespace botsift::ui {

// Registers the accessible interfaces of the link label and the banner picture; once is enough.
void InstallAccessibility();

}  // namespace botsift::ui
