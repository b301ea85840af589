#include "supervisor.h"

int main(int argc, char **argv) {
    return tessivo_board_main(argc, argv);
}
