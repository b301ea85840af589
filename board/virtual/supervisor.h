// tessivo_board from start to end: root for the mount and its removal only,
// the board itself as the invoking user.
#pragma once

int tessivo_board_main(int argc, char **argv);
