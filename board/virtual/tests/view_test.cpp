// The LED view on a real X server: it shows each colour as its lit shares,
// closing it stops the board cleanly, and it leaves the picker its place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "support.h"
#include "xserver.h"

namespace vboard {
namespace {

// Runs one board against an X display of its own, and for each code writes the mounted path, then
// checks the trace and then the pixels.
TEST(BoardView, ShowsEachColourAndClosingItStops) {
    SKIP_WITHOUT_FUSE();
    XServer x;
    ASSERT_EQ(x.error(), "");
    TempDir dir;
    const std::string path = dir.file("tessivo");
    BoardRun board({"--mount", path, "--trace"}, {{"DISPLAY", x.display()}});
    ASSERT_TRUE(board.wait_ready()) << board.output();
    const Window view = x.find_window("Tessivo virtual board", 10000);
    ASSERT_NE(view, 0u) << board.output();

    for (const char *code : {"210", "002", "111", "000", "222"}) {
        SCOPED_TRACE(code);
        // Taken before the write, so that wait_trace passes over the events of earlier colours.
        const uint64_t t = now_ns();
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, code, 3), 3);
        ::close(fd);
        ASSERT_TRUE(board.wait_trace(
            "shown", [&](const TraceEvent &e) { return e.args.at(0) == code; }, 5000, t))
            << board.output();
        int px, py;
        // The event can precede the paint, hence a wait. For 210 the colour sought is 0xff8000: 2
        // is 0xff, 1 is 0x80, 0 is 0x00.
        EXPECT_TRUE(x.wait_colour(view, display_rgb(code), 2000, &px, &py))
            << "no LED of colour " << std::hex << display_rgb(code);
    }

    x.close_window(view);
    EXPECT_EQ(board.wait_exit(10000), 0) << board.output();
    EXPECT_FALSE(is_mounted(path));
    EXPECT_FALSE(path_exists(path));
}

// ./run.sh starts the board, then the picker: neither window may hide the
// other, on a Pi's 7-inch screen and up, at twice the scale too (where
// 1600x960 is 800x480 in the programs' own pixels). No window manager
// here, so a window's frame is the window.
TEST(BoardView, LeavesThePickerItsPlace) {
#ifndef TESSIVO_GUI_PATH
    GTEST_SKIP() << "the picker tessivo_gui is not part of this build";
#else
    SKIP_WITHOUT_FUSE();
    struct Screen {
        const char *size;
        const char *scale;
    };
    for (const Screen &s :
         {Screen{"800x480", "1"}, Screen{"1280x800", "1"}, Screen{"1920x1080", "1"},
          Screen{"1600x960", "2"}, Screen{"1920x1080", "2"}}) {
        SCOPED_TRACE(std::string(s.size) + " at scale " + s.scale);
        XServer x(s.size);
        ASSERT_EQ(x.error(), "");
        const std::map<std::string, std::optional<std::string>> env = {
            {"DISPLAY", x.display()}, {"QT_SCALE_FACTOR", std::string(s.scale)}};
        TempDir dir;
        BoardRun board({"--mount", dir.file("tessivo")}, env);
        ASSERT_TRUE(board.wait_ready()) << board.output();
        const Window view = x.find_window("Tessivo virtual board", 10000);
        ASSERT_NE(view, 0u) << board.output();
        Process picker({TESSIVO_GUI_PATH}, env);
        const Window win = x.find_window("Tessivo colour picker", 10000);
        ASSERT_NE(win, 0u) << picker.output();

        Frame led, palette;
        ASSERT_TRUE(x.settled_frame(view, 300, 5000, &led));
        ASSERT_TRUE(x.settled_frame(win, 300, 5000, &palette));
        const int width = std::stoi(s.size), height = std::stoi(std::strchr(s.size, 'x') + 1);
        const auto where = [](const Frame &f) {
            return std::to_string(f.width) + "x" + std::to_string(f.height) + " at " +
                   std::to_string(f.x) + "," + std::to_string(f.y);
        };
        EXPECT_FALSE(led.intersects(palette))
            << "view " << where(led) << ", picker " << where(palette);
        for (const Frame &f : {led, palette})
            EXPECT_TRUE(f.x >= 0 && f.y >= 0 && f.x + f.width <= width && f.y + f.height <= height)
                << where(f) << " runs off the screen";
        // On a desktop a window manager would put a window that does not
        // ask for its place where it likes: the view, centred, under the
        // picker.
        EXPECT_TRUE(x.position_requested(view));
        EXPECT_TRUE(x.position_requested(win));

        picker.signal(SIGTERM);
        EXPECT_GE(picker.wait_exit(10000), 0);
        x.close_window(view);
        EXPECT_EQ(board.wait_exit(10000), 0) << board.output();
    }
#endif
}

} // namespace
} // namespace vboard
