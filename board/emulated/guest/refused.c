// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* A load that is refused leaves everything as it was. */
#include "board-check.h"

/*
 * The pin controller holds the range and the module does not borrow its
 * lines (a driver from before the GPIO library path): refused, untouched.
 */
void section_refused(void)
{
	struct record rec[8], want[2];
	char detail[1024], before[256], after[256];
	uint32_t f1 = gpio[FSEL1 / 4], f2 = gpio[FSEL2 / 4], lev = gpio[BCM2835_GPLEV0 / 4];
	int kfd, n, err;

	mark(MARK_SECTION_BEGIN, SECTION_REFUSED);
	range_owner(before, sizeof(before));
	kfd = kmsg_open();
	err = load_module(opt.module, MODULE_MAIN);
	check(err == EFAULT, "refused.result", "finit_module(%s): %s (want %s)", opt.module,
	      err ? strerror(err) : "loaded", strerror(EFAULT));
	n = kmsg_collect(kfd, rec, 8);
	interval_record(&want[0]);
	want[1].level = 1;
	snprintf(want[1].text, sizeof(want[1].text), "Tessivo: Failed to request memory region");
	check(records_match(rec, n, want, 2, detail, sizeof(detail)), "refused.messages", "%s",
	      detail);
	range_owner(after, sizeof(after));
	check(before[0] && !strstr(before, "tessivo") && !strcmp(before, after), "refused.range-owner",
	      "/proc/iomem \"%s\" before and \"%s\" after", before, after);
	check(!exists(NODE) && !exists("/sys/class/tessivo") && chrdev_major("tessivo") < 0 &&
		      !module_listed("tessivo"),
	      "refused.nothing-left", "node %s, class %s, /proc/devices %s, module %s",
	      exists(NODE) ? "present" : "absent", exists("/sys/class/tessivo") ? "present" : "absent",
	      chrdev_major("tessivo") < 0 ? "absent" : "present",
	      module_listed("tessivo") ? "listed" : "absent");
	check(gpio[FSEL1 / 4] == f1 && gpio[FSEL2 / 4] == f2 &&
		      (gpio[BCM2835_GPLEV0 / 4] & line_bits()) == (lev & line_bits()),
	      "refused.lines-untouched", "GPFSEL1 %08x, GPFSEL2 %08x, GPLEV0 %08x unchanged",
	      gpio[FSEL1 / 4], gpio[FSEL2 / 4], gpio[BCM2835_GPLEV0 / 4]);
	mark(MARK_SECTION_END, SECTION_REFUSED);
}
