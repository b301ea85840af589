// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* The unload: node, range and lines released, the timer stopped. */
#include "board-check.h"

// The section lights the lines, unloads the module and then looks for what it may have left
// behind: the node, the class directory, the memory range, the device number, the GPIO requests
// and the line levels. The levels are read twice, at once and eight periods later.
void section_unload(void)
{
	char owner[256], detail[512];
	uint32_t lit;
	int err, n;

	mark(MARK_SECTION_BEGIN, SECTION_UNLOAD);
	// All lines start lit, because low levels after the unload prove nothing if they were low
	// before it.
	set_colour("222");
	sleep_ms(2 * period_ms);
	lit = levels();
	check(lit == line_bits(), "unload.lit-before", "at \"222\" GPLEV0 has %08x of %08x", lit,
	      line_bits());
	err = unload_module("tessivo");
	check(!err, "unload.result", "delete_module: %s", err ? strerror(err) : "unloaded");
	check(!exists(NODE) && !exists("/sys/class/tessivo"), "unload.node-gone",
	      "%s %s, /sys/class/tessivo %s", NODE, exists(NODE) ? "present" : "gone",
	      exists("/sys/class/tessivo") ? "present" : "gone");
	range_owner(owner, sizeof(owner));
	// A substring is enough here: any owner text that contains the name counts as still held.
	check(!strstr(owner, "tessivo") && chrdev_major("tessivo") < 0 && !module_listed("tessivo"),
	      "unload.released", "/proc/iomem \"%s\", /proc/devices tessivo %s, module %s", owner,
	      chrdev_major("tessivo") < 0 ? "gone" : "present",
	      module_listed("tessivo") ? "listed" : "gone");
	n = gpio_claims(detail, sizeof(detail));
	check(n == 0, "unload.gpio-released", "%d of %s still requested by tessivo: %s", n,
	      line_list(), detail);
	describe_lines(detail, sizeof(detail));
	check(levels() == 0, "unload.lines-low", "%s", detail);
	/* a timer left running would light them again */
	sleep_ms(8 * period_ms);
	describe_lines(detail, sizeof(detail));
	check(levels() == 0, "unload.lines-stay-low", "%d ms later: %s", 8 * period_ms, detail);
	mark(MARK_SECTION_END, SECTION_UNLOAD);
}
