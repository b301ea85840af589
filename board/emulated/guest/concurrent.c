// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* Several writers at once. */
#include "board-check.h"

// Six forked writers race on the node, each writing its own code and then reading back on a fresh
// open, where another writer's whole code is as good as its own. They wait on a shared pipe so
// that their loops overlap. The parent counts the processes that exit nonzero, not their errors,
// and checks the colour left at the end.
void section_concurrent(void)
{
	static const char *const codes[] = { "012", "120", "201", "012", "120", "201" };
	const int writers = 6, rounds = 150;
	pid_t pids[6];
	int go[2], i, bad = 0, status;
	char back[8];

	mark(MARK_SECTION_BEGIN, SECTION_CONCURRENT);
	mark(MARK_WRITE_BEGIN, 0);
	if (pipe(go))
		return;
	for (i = 0; i < writers; i++) {
		pids[i] = fork();
		if (!pids[i]) {
			char c, seen[8];
			int k, errors = 0;

			// A write end still open in this child would hold off the EOF it waits for.
			close(go[1]);
			if (read(go[0], &c, 1) < 0)
				_exit(100);
			for (k = 0; k < rounds; k++) {
				int fd = open(NODE, O_WRONLY);

				if (fd < 0 || write(fd, codes[i], 3) != 3)
					errors++;
				close(fd);
				/* a colour mixed from several writers is not one of the codes */
				if (read_code(seen) != 3 ||
				    (strcmp(seen, "012") && strcmp(seen, "120") && strcmp(seen, "201")))
					errors++;
			}
			// An exit status keeps just 8 bits, so 256 errors would otherwise read as 0.
			_exit(errors > 99 ? 99 : errors);
		}
	}
	close(go[0]);
	close(go[1]);	/* EOF starts them all */
	for (i = 0; i < writers; i++) {
		waitpid(pids[i], &status, 0);
		if (!WIFEXITED(status) || WEXITSTATUS(status))
			bad++;
	}
	read_code(back);
	mark_state();
	check(!bad && (!strcmp(back, "012") || !strcmp(back, "120") || !strcmp(back, "201")),
	      "dev.concurrent-writers",
	      "%d processes x %d writes and reads: %d saw a failed write or a mixed colour; final \"%s\"",
	      writers, rounds, bad, back);
	mark(MARK_SECTION_END, SECTION_CONCURRENT);
}
