// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* Repeated load and unload. */
#include "board-check.h"

// Loads and unloads the module opt.cycles times, checking each round that it starts dark, shows a
// colour and leaves nothing behind. A round's first fault goes into why, and the first faulty
// round's text into first for the single report at the end. A fault seen after a good load does
// not skip the unload, so the next round can load again.
void section_cycles(void)
{
	char first[512] = "", code[8], owner[256];
	int i, done = 0;

	mark(MARK_SECTION_BEGIN, SECTION_CYCLES);
	for (i = 0; i < opt.cycles; i++) {
		/* colours with a full channel, so that lit lines can be seen */
		const char *colour = all_codes[18 + i % 9];
		// Holds the lines at '2' alone: "201" asks for red's and blue's bits, and a line at '1' is
		// not judged.
		uint32_t want = 0, lit;
		int err, n, k;
		char why[384] = "";

		err = load_module(opt.module, MODULE_MAIN);
		n = read_code(code);
		if (err)
			snprintf(why, sizeof(why), "load: %s", strerror(err));
		else if (n != 3 || strcmp(code, "000"))
			snprintf(why, sizeof(why), "after load reads \"%s\"", n > 0 ? code : "");
		else if (levels())
			snprintf(why, sizeof(why), "after load GPLEV0 %08x", levels());
		if (!err) {
			set_colour(colour);
			sleep_ms(period_ms + period_ms / 4);
			for (k = 0; k < 3; k++)
				if (colour[k] == '2')
					want |= 1u << channels[k].gpio;
			lit = levels() & want;
			if (!why[0] && lit != want)
				snprintf(why, sizeof(why), "\"%s\" not shown: GPLEV0 %08x", colour,
					 levels());
			err = unload_module("tessivo");
			range_owner(owner, sizeof(owner));
			if (!why[0] && err)
				snprintf(why, sizeof(why), "unload: %s", strerror(err));
			else if (!why[0] && (exists(NODE) || strstr(owner, "tessivo")))
				snprintf(why, sizeof(why), "after unload node %s, iomem \"%s\"",
					 exists(NODE) ? "present" : "gone", owner);
			else if (!why[0] && levels())
				snprintf(why, sizeof(why), "after unload GPLEV0 %08x", levels());
		}
		if (why[0] && !first[0])
			snprintf(first, sizeof(first), "cycle %d: %s", i + 1, why);
		// err is from the load or the unload; with the module still present, further loads would
		// fail too.
		if (err && exists("/sys/module/tessivo"))
			break;
		if (!why[0])
			done++;
	}
	mark(MARK_SECTION_END, SECTION_CYCLES);
	check(done == opt.cycles, "cycles.load-unload",
	      "%d of %d cycles read \"000\" after load, showed their colour and left the lines low and the node and range gone%s%s",
	      done, opt.cycles, first[0] ? "; first failure " : "", first);
}
