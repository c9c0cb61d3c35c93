#pragma once

#include <optional>
#include <string>
#include <vector>

// Where windows stand: the main window's controls as its size changes, its place remembered
// between runs, and the report window's place beside it. The same rules for both front ends,
// which only move their own windows.
namespace botsift {

// A window's frame, or a control's box, in pixels.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The main window's client area as it opens, in 96-DPI pixels, and the least it shrinks to:
// room for the file-name box, the banner strip and a dozen rows.
inline constexpr int kMainWindowWidth = 853;
inline constexpr int kMainWindowHeight = 574;
inline constexpr int kMainWindowLeastWidth = 640;
inline constexpr int kMainWindowLeastHeight = 400;

// How a control follows its window's edges along one axis: it stays where it is, moves with
// the far (right or bottom) edge, or stretches between the near and the far edge.
enum class Follow : unsigned char { kStay, kMove, kStretch };

struct Anchored {
    ScreenRect box;  // where the control stands when the window has its opening size
    Follow across = Follow::kStay;
    Follow down = Follow::kStay;
};

// Where `control` stands in a client area `wider` pixels wider and `taller` pixels taller
// than the opening size (negative: smaller), now `width` by `height`. Along an axis it does
// not stretch on it keeps the size it has (a label fitted to its font, the banner strip
// folded away); a stretched control never gets a negative size.
ScreenRect Anchor(const Anchored& control, int wider, int taller, int width, int height);

// The main window's place: its box when neither maximised nor minimised, in the terms its
// window system restores it by, and whether it was maximised.
struct WindowPlace {
    ScreenRect normal;
    bool maximized = false;
};

// Where the main window's place is kept: $XDG_CONFIG_HOME/botsift/window (~/.config/botsift)
// on Linux, %APPDATA%\Botsift\window on Windows.
std::string WindowPlacePath();

// The place kept at `path`; nothing when there is none, or the file is not one of ours.
std::optional<WindowPlace> ReadWindowPlace(const std::string& path);

// Keeps `place` at `path`, replacing what was there; false when it could not be written
// (a place lost is no reason to trouble the user on the way out).
bool WriteWindowPlace(const std::string& path, const WindowPlace& place);

// Where a remembered box can stand on the screens as they are now (their work areas): on the
// one that holds most of it, grown to the least size, shrunk to fit the area and moved inside
// it. Nothing when it meets none of them (a monitor since unplugged): the window then opens
// as it would the first time.
std::optional<ScreenRect> PlaceOnScreens(const ScreenRect& box,
                                         const std::vector<ScreenRect>& workAreas, int leastWidth,
                                         int leastHeight);

// Where the report window opens, `width` by `height` (at most the work area's size): beside
// the main window, right of it where the work area has room for it, else left of it, its top
// level with the main window's. With room on neither side it goes to the side with more room
// and is pushed into the work area, over as little of the main window as it can. It stands
// whole in the work area.
ScreenRect ReportPlace(const ScreenRect& mainWindow, const ScreenRect& workArea, int width,
                       int height);

}  // namespace botsift
