// The LED view on a real X server: it shows each colour as its lit shares,
// and closing it stops the board cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

} // namespace
} // namespace vboard
