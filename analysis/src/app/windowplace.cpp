/*
 * Works out where windows and their controls go, and keeps the main window's place in a small text
 * file. WriteWindowPlace and ReadWindowPlace share one format: a header line, then left, top,
 * width, height and a maximized flag. A place read back may lie on a screen that is gone, which
 * PlaceOnScreens answers by fitting it to the present work areas or giving none.
 */
#include "botsift/app/windowplace.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "botsift/base/platform.h"

namespace botsift {
namespace {

constexpr std::string_view kPlaceHeader = "botsift-window 1";
// Ample for what WriteWindowPlace makes: 17 bytes of header line and five numbers come to 67 bytes
// at most.
constexpr std::size_t kMostPlaceBytes = 256;

// Handles one axis. From start 10 and size 100, with 50 grown and `now` 100, kStay gives 10 and
// 100, kMove 60 and 100, kStretch 10 and 150. A stretched size stops at 0 when the window shrinks
// by more than it had.
void FollowAlong(Follow follow, int grown, int now, int& start, int& size) {
    switch (follow) {
        case Follow::kStay: size = now; break;
        case Follow::kMove: start += grown; size = now; break;
        case Follow::kStretch: size = std::max(0, size + grown); break;
    }
}

// The next whole number of `text` from `at`, after spaces.
std::optional<long long> NextNumber(std::string_view text, std::size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    long long value = 0;
    // from_chars skips no spaces itself and reports a number too large for long long as an error.
    // `at` moves only on success: in " 40 20" from 0 it gives 40 and leaves `at` at 3.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    at = std::size_t(end - text.data());
    return value;
}

long long Overlap(const ScreenRect& a, const ScreenRect& b) {
    const long long across = std::min<long long>(a.left + a.width, b.left + b.width) -
                             std::max<long long>(a.left, b.left);
    const long long down = std::min<long long>(a.top + a.height, b.top + b.height) -
                           std::max<long long>(a.top, b.top);
    // Both must be positive: for boxes apart on both axes, two negative gaps would multiply to a
    // positive area. Boxes that only touch share 0.
    return across > 0 && down > 0 ? across * down : 0;
}

}  // namespace

// Starts from the control's stored box, which stays unchanged, so `wider` and `taller` must be
// counted from the window size that box belongs to, not from the last resize.
ScreenRect Anchor(const Anchored& control, int wider, int taller, int width, int height) {
    ScreenRect box = control.box;
    FollowAlong(control.across, wider, width, box.left, box.width);
    FollowAlong(control.down, taller, height, box.top, box.height);
    return box;
}

std::string WindowPlacePath() {
#if defined(_WIN32)
    std::string folder = platform::EnvironmentVariable("APPDATA").value_or("");
    if (folder.empty()) folder = platform::EnvironmentVariable("LOCALAPPDATA").value_or(".");
    return folder + "\\Botsift\\window";
#else
    std::string folder = platform::EnvironmentVariable("XDG_CONFIG_HOME").value_or("");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and treated like an unset one.
    if (folder.empty() || folder.front() != '/') {
        folder = platform::EnvironmentVariable("HOME").value_or(".") + "/.config";
    }
    return folder + "/botsift/window";
#endif
}

std::optional<WindowPlace> ReadWindowPlace(const std::string& path) {
    const std::optional<std::string> content = platform::ReadSmallFile(path, kMostPlaceBytes);
    if (!content) return std::nullopt;
    const std::string_view text = *content;
    if (text.substr(0, kPlaceHeader.size()) != kPlaceHeader) return std::nullopt;
    // The line must end right after the header, so "botsift-window 10" is not taken for this
    // format.
    if (text.size() <= kPlaceHeader.size() || text[kPlaceHeader.size()] != '\n') return std::nullopt;
    std::size_t at = kPlaceHeader.size() + 1;
    long long numbers[5];
    for (long long& number : numbers) {
        const std::optional<long long> next = NextNumber(text, at);
        // Sizes past any screen's are no place the window ever had.
        if (!next || *next < -1000000 || *next > 1000000) return std::nullopt;
        number = *next;
    }
    // Left and top may be negative, as on a screen left of the main one; a size may not be, nor
    // zero. The limits checked above also make the conversions to int below exact.
    if (numbers[2] <= 0 || numbers[3] <= 0 || (numbers[4] != 0 && numbers[4] != 1)) {
        return std::nullopt;
    }
    WindowPlace place;
    place.normal = {int(numbers[0]), int(numbers[1]), int(numbers[2]), int(numbers[3])};
    place.maximized = numbers[4] == 1;
    return place;
}

bool WriteWindowPlace(const std::string& path, const WindowPlace& place) {
    try {
        const std::size_t slash = path.find_last_of(platform::kFolderSeparators);
        if (slash != std::string::npos && slash > 0) platform::MakeFolders(path.substr(0, slash));
        std::string text(kPlaceHeader);
        text += '\n';
        for (const int number : {place.normal.left, place.normal.top, place.normal.width,
                                 place.normal.height, place.maximized ? 1 : 0}) {
            text += std::to_string(number);
            text += ' ';
        }
        // The last space becomes the line's end, as in "100 50 1200 800 0".
        text.back() = '\n';
        platform::OutputFile file(path, platform::OutputFile::Target::kReplace);
        file.Write(text);
        file.Commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<ScreenRect> PlaceOnScreens(const ScreenRect& box,
                                         const std::vector<ScreenRect>& workAreas, int leastWidth,
                                         int leastHeight) {
    const ScreenRect* best = nullptr;
    long long most = 0;
    for (const ScreenRect& area : workAreas) {
        const long long shared = Overlap(box, area);
        // Strictly more, so the first of two equal work areas wins, and a box that touches none
        // leaves `best` null.
        if (shared > most) {
            most = shared;
            best = &area;
        }
    }
    if (best == nullptr) return std::nullopt;
    ScreenRect placed = box;
    // The work area wins over the least size. That keeps the upper bound of the clamps below from
    // falling under the lower one, which std::clamp requires.
    placed.width = std::min(std::max(placed.width, leastWidth), best->width);
    placed.height = std::min(std::max(placed.height, leastHeight), best->height);
    // On an area from 0 to 1920, a box at 1800 with width 400 moves to 1520.
    placed.left = std::clamp(placed.left, best->left, best->left + best->width - placed.width);
    placed.top = std::clamp(placed.top, best->top, best->top + best->height - placed.height);
    return placed;
}

ScreenRect ReportPlace(const ScreenRect& mainWindow, const ScreenRect& workArea, int width,
                       int height) {
    ScreenRect place{0, 0, std::min(width, workArea.width), std::min(height, workArea.height)};
    const int areaRight = workArea.left + workArea.width;
    const int mainRight = mainWindow.left + mainWindow.width;
    const int roomRight = areaRight - mainRight;
    const int roomLeft = mainWindow.left - workArea.left;
    // Right if it fits there, else left if it fits there, else the roomier side. With 720 free on
    // the right, 200 on the left and a width of 800, it goes right, and the clamp then pulls it 80
    // over the main window.
    const bool right = roomRight >= place.width || (roomLeft < place.width && roomRight >= roomLeft);
    place.left = right ? mainRight : mainWindow.left - place.width;
    place.top = mainWindow.top;
    place.left = std::clamp(place.left, workArea.left, areaRight - place.width);
    place.top = std::clamp(place.top, workArea.top, workArea.top + workArea.height - place.height);
    return place;
}

}  // namespace botsift
