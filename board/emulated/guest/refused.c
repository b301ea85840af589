// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* A load that is refused leaves everything as it was. */
#include "board-check.h"

/*
 * Refused as the host expects: on a machine that is not a BCM2835 before
 * anything else, or, for a driver from before the GPIO library path, where
 * the pin controller holds the range.  Either way untouched.
 */
void section_refused(void)
{
	struct record rec[8], want[2];
	char detail[1024], before[256], after[256];
	uint32_t f1 = gpio[FSEL1 / 4], f2 = gpio[FSEL2 / 4], lev = gpio[BCM2835_GPLEV0 / 4];
	int kfd, n, nwant = 0, err;

	mark(MARK_SECTION_BEGIN, SECTION_REFUSED);
	range_owner(before, sizeof(before));
	kfd = kmsg_open();
	err = load_module(opt.module, MODULE_MAIN);
	check(err == opt.refused_errno, "refused.result", "finit_module(%s): %s (want %s)",
	      opt.module, err ? strerror(err) : "loaded", strerror(opt.refused_errno));
	n = kmsg_collect(kfd, rec, 8);
	if (opt.refused_interval)
		interval_record(&want[nwant++]);
	want[nwant].level = 1;
	snprintf(want[nwant++].text, sizeof(want[0].text), "%s", opt.refused_message);
	check(records_match(rec, n, want, nwant, detail, sizeof(detail)), "refused.messages", "%s",
	      detail);
	range_owner(after, sizeof(after));
	check(!strstr(before, "tessivo") && !strcmp(before, after), "refused.range-owner",
	      "/proc/iomem \"%s\" before and \"%s\" after", before, after);
	check(!exists(NODE) && !exists("/sys/class/tessivo") && chrdev_major("tessivo") < 0 &&
		      !module_listed("tessivo"),
	      "refused.nothing-left", "node %s, class %s, /proc/devices %s, module %s",
	      exists(NODE) ? "present" : "absent", exists("/sys/class/tessivo") ? "present" : "absent",
	      chrdev_major("tessivo") < 0 ? "absent" : "present",
	      module_listed("tessivo") ? "listed" : "absent");
	n = gpio_claims(detail, sizeof(detail));
	check(n == 0, "refused.gpio-unclaimed", "%d of %s requested by tessivo: %s", n, line_list(),
	      detail);
	check(gpio[FSEL1 / 4] == f1 && gpio[FSEL2 / 4] == f2 &&
		      (gpio[BCM2835_GPLEV0 / 4] & line_bits()) == (lev & line_bits()),
	      "refused.lines-untouched", "GPFSEL1 %08x, GPFSEL2 %08x, GPLEV0 %08x unchanged",
	      gpio[FSEL1 / 4], gpio[FSEL2 / 4], gpio[BCM2835_GPLEV0 / 4]);
	mark(MARK_SECTION_END, SECTION_REFUSED);
}
