// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* A second copy of the module while the first holds the lines. */
#include "board-check.h"

// With the first copy showing 212, the section tries to load the second one and compares the
// load's errno, the two expected kernel messages and the first copy's state: its colour, range,
// module entry and device number.
void section_twin(void)
{
	struct record rec[8], want[2];
	char detail[1024], owner[256], back[8];
	int kfd, n, err;

	mark(MARK_SECTION_BEGIN, SECTION_TWIN);
	set_colour("212");
	sleep_ms(2 * period_ms);
	kfd = kmsg_open();
	err = load_module(opt.twin, MODULE_TWIN);
	check(err == opt.twin_errno, "twin.refused",
	      "second copy while the first holds the lines: %s (want %s)",
	      err ? strerror(err) : "loaded", strerror(opt.twin_errno));
	// There is room for eight records though two are wanted, so extra ones can count against the
	// match.
	n = kmsg_collect(kfd, rec, 8);
	interval_record(&want[0]);
	want[1].level = 1;
	snprintf(want[1].text, sizeof(want[1].text), "%s", opt.twin_message);
	check(records_match(rec, n, want, 2, detail, sizeof(detail)), "twin.messages", "%s", detail);
	range_owner(owner, sizeof(owner));
	n = read_code(back);
	snprintf(detail, sizeof(detail), "20200000-202000b3 : %s", opt.owner);
	check(n == 3 && !strcmp(back, "212") && !strcmp(owner, detail) &&
		      module_listed("tessivo") && !module_listed("tessivo_twin") &&
		      chrdev_major("tessivo") >= 0,
	      "twin.first-untouched", "first copy reads \"%s\", /proc/iomem \"%s\", twin %s", back,
	      owner, module_listed("tessivo_twin") ? "listed" : "not listed");
	// The judge counts periods up to one period length after the load returned, so 212 stays on
	// past that.
	sleep_ms(3 * period_ms);
	mark(MARK_SECTION_END, SECTION_TWIN);
}
