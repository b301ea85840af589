// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Guest half of the board test: runs as a static program in the emulated
 * Pi's initramfs, loads the real module, exercises /dev/tessivo the way
 * programs do (and the ways busybox cannot: bad pointers, signals during a
 * wait, several writers) and prints one "@check ok|FAIL name: detail" line
 * per check on the console.  Around every load, unload and colour write it
 * leaves a marker in the GPIO write trace (markers.h) so that the host can
 * judge the waveform against what was requested and when.
 *
 *   board-check --load ok|refused --hz HZ --module KO --twin KO [--cycles N]
 *               [--soak SECONDS] [--race SECONDS] [--seed N] [--wiring usual|b-rev1]
 *               [--checkers yes|no]
 *               [--owner NAME] [--path-message TEXT]
 *               [--twin-errno N] [--twin-message TEXT] [--gpio-claim yes|no]
 *               [--refused-errno N] [--refused-message TEXT]
 *               [--refused-interval yes|no] --trigger-rules FILE
 *
 * The options that differ between device trees come from the host: who
 * holds the GPIO range while the module is loaded, the line that names the
 * module's way to the pins, how a second copy is turned away, and how a
 * refused load is.  --wiring b-rev1 is a Model B revision 1: the module is
 * loaded with green on its pin 13's line.  --trigger-rules is the tree's
 * udev rule for triggers at boot, met by the last load's uevents.
 * --checkers yes is a kernel built with its checkers: fault injection walks
 * after the race, and kmemleak's list at the end.
 */
#include "board-check.h"

struct options opt = {
	.hz = 250,
	.cycles = 100,
	.seed = 1,
	.owner = "tessivo",
	.twin_errno = EFAULT,
	.twin_message = "Tessivo: Failed to request memory region",
	.refused_errno = EFAULT,
	.refused_message = "Tessivo: Failed to request memory region",
	.refused_interval = 1,
};

struct board_channel channels[3];

volatile uint32_t *gpio;
volatile uint32_t *systmr;
int interval_jiffies;
int period_ms;
long period_us;

static int parse_args(int argc, char **argv)
{
	int i;

	for (i = 1; i + 1 < argc; i += 2) {
		const char *k = argv[i], *v = argv[i + 1];

		if (!strcmp(k, "--load") && (!strcmp(v, "ok") || !strcmp(v, "refused")))
			opt.load_ok = !strcmp(v, "ok");
		else if (!strcmp(k, "--hz"))
			opt.hz = atoi(v);
		else if (!strcmp(k, "--module"))
			opt.module = v;
		else if (!strcmp(k, "--twin"))
			opt.twin = v;
		else if (!strcmp(k, "--cycles"))
			opt.cycles = atoi(v);
		else if (!strcmp(k, "--soak"))
			opt.soak = atoi(v);
		else if (!strcmp(k, "--checkers") && (!strcmp(v, "yes") || !strcmp(v, "no")))
			opt.checkers = !strcmp(v, "yes");
		else if (!strcmp(k, "--race"))
			opt.race = atoi(v);
		else if (!strcmp(k, "--seed"))
			opt.seed = (unsigned int)strtoul(v, NULL, 0);
		else if (!strcmp(k, "--owner"))
			opt.owner = v;
		else if (!strcmp(k, "--path-message"))
			opt.path_message = v;
		else if (!strcmp(k, "--twin-errno"))
			opt.twin_errno = atoi(v);
		else if (!strcmp(k, "--twin-message"))
			opt.twin_message = v;
		else if (!strcmp(k, "--gpio-claim") && (!strcmp(v, "yes") || !strcmp(v, "no")))
			opt.gpio_claim = !strcmp(v, "yes");
		else if (!strcmp(k, "--wiring") && (!strcmp(v, "usual") || !strcmp(v, "b-rev1")))
			opt.b_rev1 = !strcmp(v, "b-rev1");
		else if (!strcmp(k, "--refused-errno"))
			opt.refused_errno = atoi(v);
		else if (!strcmp(k, "--refused-message"))
			opt.refused_message = v;
		else if (!strcmp(k, "--refused-interval") && (!strcmp(v, "yes") || !strcmp(v, "no")))
			opt.refused_interval = !strcmp(v, "yes");
		else if (!strcmp(k, "--trigger-rules"))
			opt.trigger_rules = v;
		else
			return 0;
	}
	return i == argc && opt.module && opt.twin && opt.trigger_rules && opt.hz > 0;
}

int main(int argc, char **argv)
{
	if (!parse_args(argc, argv)) {
		say("@fatal usage: board-check --load ok|refused --hz HZ --module KO --twin KO [--cycles N] [--soak SECONDS] [--race SECONDS] [--seed N] [--wiring usual|b-rev1] [--checkers yes|no] [--owner NAME] [--path-message TEXT] [--twin-errno N] [--twin-message TEXT] [--gpio-claim yes|no] [--refused-errno N] [--refused-message TEXT] [--refused-interval yes|no] --trigger-rules FILE");
		return 2;
	}
	memcpy(channels, board_channels, sizeof(channels));
	if (opt.b_rev1)
		channels[1].gpio = BOARD_GREEN_GPIO_B_REV1;
	if (!map_registers()) {
		say("@fatal cannot map the GPIO and timer registers through /dev/mem (iomem=relaxed?): %s",
		    strerror(errno));
		return 2;
	}
	/* msecs_to_jiffies(10) rounds up */
	interval_jiffies = (10 * opt.hz + 999) / 1000;
	period_us = 2L * interval_jiffies * 1000000 / opt.hz;
	period_ms = (int)(period_us / 1000);

	mark(MARK_START, BOARD_PROTOCOL);
	if (opt.checkers)
		checkers_prepare();
	if (!opt.load_ok) {
		section_refused();
	} else if (section_load()) {
		section_device();
		section_sweep();
		section_signals();
		section_concurrent();
		section_leds();
		section_twin();
		section_unload();
		section_cycles();
		section_leds_boot();
		if (opt.race > 0)
			section_race();
		if (opt.checkers)
			section_faults();
		if (opt.soak > 0)
			section_soak();
	}
	if (opt.checkers)
		check_leaks();
	mark(MARK_DONE, 0);
	say("@done %d passed, %d failed", passed, failed);
	return failed ? 1 : 0;
}
