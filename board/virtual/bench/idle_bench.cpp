// The virtual board's wake-ups while nothing happens: one board served on a
// scratch path, each colour written and then left alone; the context
// switches of all the serving process's threads over the seconds given are
// its wake-ups.  Lines off or full should cost none, as a plain FUSE file
// system; a line at half keeps the clock ticking at HZ.
//   tessivo_board_bench [SECONDS [BOARD]]   default: 5, the tree's tessivo_board
// Exits 77 where FUSE cannot be mounted.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support.h"

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string binary = argc > 2 ? argv[2] : vboard::board_binary();
    if (seconds < 1 || argc > 3) {
        std::fprintf(stderr, "usage: tessivo_board_bench [SECONDS [BOARD]]\n");
        return 2;
    }
    const std::string why = vboard::fuse_unusable();
    if (!why.empty()) {
        std::printf("SKIP: %s\n", why.c_str());
        return 77;
    }
    vboard::TempDir dir;
    const std::string path = dir.file("tessivo");
    const int hz = 250;
    vboard::BoardRun board({"--mount", path, "--hz", std::to_string(hz)},
                           vboard::BoardRun::no_display(), vboard::Output::read, binary);
    if (!board.wait_ready()) {
        std::fprintf(stderr, "the board did not start:\n%s", board.output().c_str());
        return 1;
    }
    const pid_t server = board.server();
    for (const char *code : {"000", "222", "202", "111", "210"}) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, code, 3) != 3) {
            std::fprintf(stderr, "cannot write %s\n", code);
            return 1;
        }
        ::close(fd);
        // a few periods for the colour to show, then only the idle board
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long long before = vboard::context_switches(server);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long after = vboard::context_switches(server);
        std::printf("board at %s, HZ %d: %lld wake-ups in %d s\n", code, hz, after - before,
                    seconds);
        std::fflush(stdout);
    }
    return 0;
}
