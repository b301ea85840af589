// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* All 27 colours, each held for a few periods. */
#include "board-check.h"

const char *const all_codes[27] = {
	"000", "001", "002", "010", "011", "012", "020", "021", "022",
	"100", "101", "102", "110", "111", "112", "120", "121", "122",
	"200", "201", "202", "210", "211", "212", "220", "221", "222",
};

/*
 * Each colour is held for five periods and a varying fraction of one, so
 * that the writes fall at all phases of the period.
 */
void section_sweep(void)
{
	int i, bad = -1;

	mark(MARK_SECTION_BEGIN, SECTION_SWEEP);
	for (i = 0; i < 27; i++) {
		if (!set_colour(all_codes[i]) && bad < 0)
			bad = i;
		sleep_us(5 * period_us + (i * 10 % 27) * period_us / 27);
	}
	mark(MARK_SECTION_END, SECTION_SWEEP);
	check(bad < 0, "pwm.sweep-written",
	      "27 colours written and read back, each held %d to %d ms%s%s", 5 * period_ms,
	      6 * period_ms, bad < 0 ? "" : "; first failure ", bad < 0 ? "" : all_codes[bad]);
}
