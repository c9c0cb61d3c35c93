/*
 * Checks the window placement arithmetic and the file that keeps a window's place, with plain
 * rectangles and no window opened. Rectangles read left, top, width, height, and a left or top may
 * be negative. A place goes through WriteWindowPlace to disk and comes back from ReadWindowPlace
 * as an optional, empty when the file can't be used. PlaceOnScreens then fits a remembered
 * rectangle to the screens given, while Anchor and ReportPlace work from the rectangles passed in
 * alone.
 */
#include "botsift/app/windowplace.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace botsift {
namespace {

TEST(WindowPlaceTest, ControlsFollowTheEdgesTheyAreAnchoredTo) {
    const ScreenRect box = {8, 124, 833, 424};
    struct Case {
        Follow across, down;
        // Growth of the surrounding area since the box was laid out; negative when it shrank.
        // Stretching turns width 833 into 1033 at +200 and 620 at -213, while moving takes top 124
        // to -50 at -174.
        int wider, taller;
        ScreenRect expected;
    };
    const Case cases[] = {
        // Its own size kept where it does not stretch: 60 by 0 now.
        {Follow::kStay, Follow::kStay, 200, 100, {8, 124, 60, 0}},
        {Follow::kMove, Follow::kStay, 200, 100, {208, 124, 60, 0}},
        {Follow::kStretch, Follow::kStretch, 200, 100, {8, 124, 1033, 524}},
        {Follow::kStretch, Follow::kMove, -213, -174, {8, -50, 620, 0}},
        // Shrunk past nothing: no negative size.
        {Follow::kStretch, Follow::kStretch, -900, -500, {8, 124, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.across) << ' ' << int(c.down) << ' ' << c.wider);
        // The trailing 60 and 0 are the control's own width and height, used on an axis that stays
        // or moves; a stretched axis starts from the box's size instead.
        EXPECT_EQ(Anchor({box, c.across, c.down}, c.wider, c.taller, 60, 0), c.expected);
    }
}

TEST(WindowPlaceTest, APlaceIsKeptAndReadBack) {
    const test::TempDir dir;
    // Into a folder not made yet, then replaced by the next place.
    const std::string path = dir.Path("config/botsift/window");
    EXPECT_FALSE(ReadWindowPlace(path));
    ASSERT_TRUE(WriteWindowPlace(path, {{-1920, 40, 1000, 700}, false}));
    // Differs from the first place in every number and in the flag, so a leftover of the earlier
    // write would show.
    ASSERT_TRUE(WriteWindowPlace(path, {{-1900, 30, 1200, 800}, true}));
    const std::optional<WindowPlace> place = ReadWindowPlace(path);
    ASSERT_TRUE(place);
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(place->normal, (ScreenRect{-1900, 30, 1200, 800}));
    EXPECT_TRUE(place->maximized);
}

TEST(WindowPlaceTest, AFileThatIsNoPlaceIsPassedOver) {
    const test::TempDir dir;
    const std::string good = "botsift-window 1\n10 20 900 600 0\n";
    // The control case: the same folder and format are accepted, so the refusals below come from
    // the text alone.
    ASSERT_TRUE(ReadWindowPlace(dir.Write("good", good)));
    // Refused in turn: missing parts, another version, no first line, a size of zero or less, a
    // flag other than 0 or 1, a number too big for an integer, a letter for a number, and a good
    // place trailed by 300 spaces.
    for (const std::string& text :
         {std::string(), std::string("botsift-window 1\n"), std::string("botsift-window 1\n10 20 900\n"),
          std::string("botsift-window 2\n10 20 900 600 0\n"), std::string("10 20 900 600 0\n"),
          std::string("botsift-window 1\n10 20 0 600 0\n"), std::string("botsift-window 1\n10 20 900 -6 0\n"),
          std::string("botsift-window 1\n10 20 900 600 7\n"),
          std::string("botsift-window 1\n10 20 99999999999999999999 600 0\n"),
          std::string("botsift-window 1\nx 20 900 600 0\n"), good + std::string(300, ' ')}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadWindowPlace(dir.Write("bad", text)));
    }
    // A folder where the file should be.
    EXPECT_FALSE(ReadWindowPlace(dir.path().string()));
    EXPECT_FALSE(WriteWindowPlace(dir.path().string(), {{0, 0, 900, 600}, false}));
}

TEST(WindowPlaceTest, ARememberedPlaceIsBroughtOntoTheScreensOfNow) {
    const std::vector<ScreenRect> screens = {{0, 0, 1920, 1040}, {1920, 0, 1280, 984}};
    struct Case {
        const char* what;
        ScreenRect remembered;
        // Empty when the remembered rectangle touches none of the screens: left -1900 plus width
        // 900 ends at -1000, short of the first screen's edge at 0.
        std::optional<ScreenRect> expected;
    };
    const Case cases[] = {
        {"where it was", {100, 50, 1000, 700}, ScreenRect{100, 50, 1000, 700}},
        {"on the second screen", {2000, 100, 900, 600}, ScreenRect{2000, 100, 900, 600}},
        {"half off the right edge", {2900, 100, 900, 600}, ScreenRect{2300, 100, 900, 600}},
        {"across two, most on the first", {1200, 100, 900, 600}, ScreenRect{1020, 100, 900, 600}},
        {"taller than its screen", {2000, -50, 900, 1400}, ScreenRect{2000, 0, 900, 984}},
        {"smaller than the least", {10, 10, 100, 100}, ScreenRect{10, 10, 640, 400}},
        {"on a screen since unplugged", {-1900, 100, 900, 600}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 640 by 400 is the least size. The rectangle from 1200 to 2100 has 720 of its width on
        // the first screen and 180 on the second, so it goes to the first, at 1920 - 900 = 1020.
        EXPECT_EQ(PlaceOnScreens(c.remembered, screens, 640, 400), c.expected);
    }
    EXPECT_EQ(PlaceOnScreens({0, 0, 900, 600}, {}, 640, 400), std::nullopt);
}

// The report opens beside the main window where the screen has room, else as near to that as
// the screen allows, and always whole on the screen.
TEST(WindowPlaceTest, TheReportOpensBesideTheMainWindowWhereThereIsRoom) {
    const ScreenRect area{0, 0, 1920, 1040};
    const struct {
        ScreenRect main;
        ScreenRect area;
        ScreenRect place;
    } cases[] = {
        {{100, 50, 870, 610}, area, {970, 50, 916, 780}},            // right of it
        {{1000, 50, 870, 610}, area, {84, 50, 916, 780}},            // left of it
        {{500, 300, 870, 610}, {0, 0, 1280, 800}, {0, 20, 916, 780}},    // more room left
        {{525, 235, 870, 610}, {0, 0, 1920, 1040}, {1004, 235, 916, 780}},  // centred: pushed in
        {{100, 400, 870, 610}, area, {970, 260, 916, 780}},          // beside, lifted to fit
        {{0, 0, 870, 610}, {0, 0, 800, 600}, {0, 0, 800, 600}},      // no bigger than the screen
        {{-1900, 0, 870, 610}, {-1920, 0, 1920, 1040}, {-1030, 0, 916, 780}},  // a left monitor
    };
    for (const auto& c : cases) {
        // 916 by 780 is the size wanted. With the main window from 500 to 1370 on a 1280 wide
        // screen neither side holds 916; the left has more room, so 500 - 916 = -416 is pushed in
        // to 0, and top 300 rises to 800 - 780 = 20. With 525 free on both sides the right is
        // taken.
        EXPECT_EQ(ReportPlace(c.main, c.area, 916, 780), c.place) << c.main.left << "," << c.main.top;
    }
}

}  // namespace
}  // namespace botsift
