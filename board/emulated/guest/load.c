// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* The first load: its result, messages, node, range and lines. */
#include "board-check.h"

// Succeeds only if NODE is a character device with the major that /proc/devices lists for tessivo,
// minor 0, and the class device exists. detail is filled on either path, so the caller can print
// it whatever the result.
static int node_matches_chrdev(char *detail, size_t size)
{
	struct stat st;
	int want = chrdev_major("tessivo");

	if (stat(NODE, &st)) {
		snprintf(detail, size, "%s: %s", NODE, strerror(errno));
		return 0;
	}
	snprintf(detail, size, "%s char %d:%d, /proc/devices tessivo %d, class %s", NODE,
		 major(st.st_rdev), minor(st.st_rdev), want,
		 exists("/sys/class/tessivo/tessivo") ? "present" : "missing");
	return S_ISCHR(st.st_mode) && (int)major(st.st_rdev) == want &&
	       minor(st.st_rdev) == 0 && exists("/sys/class/tessivo/tessivo");
}

// Returns 0 only when the module did not load, and main then skips the sections that need it.
// Other failed checks are just counted, and the module stays loaded for the sections that follow.
int section_load(void)
{
	struct record rec[8], want[3];
	char detail[1024], owner[256], code[8], version[32];
	// Read before the load, as the baseline for the GPFSEL comparison below.
	uint32_t fsel1 = gpio[FSEL1 / 4], fsel2 = gpio[FSEL2 / 4];
	uint32_t keep1 = fsel_others(FSEL1), keep2 = fsel_others(FSEL2);
	int kfd, n, nwant, err, ok;

	mark(MARK_SECTION_BEGIN, SECTION_LOAD);
	kfd = kmsg_open();
	err = load_module(opt.module, MODULE_MAIN);
	ok = check(!err, "load.result", "finit_module(%s): %s", opt.module,
		   err ? strerror(err) : "loaded");
	n = kmsg_collect(kfd, rec, 8);
	interval_record(&want[0]);
	nwant = 1;
	if (opt.path_message) {
		const char *lines = strstr(opt.path_message, "{lines}");

		want[nwant].level = 6;
		// Puts line_list() in place of "{lines}", whose length is the 7 skipped: "on {lines}."
		// gives "on ", the list, then ".". Without the placeholder the precision is the whole
		// length and the other two strings are empty.
		snprintf(want[nwant++].text, sizeof(want[0].text), "%.*s%s%s",
			 lines ? (int)(lines - opt.path_message) : (int)strlen(opt.path_message),
			 opt.path_message, lines ? line_list() : "", lines ? lines + 7 : "");
	}
	want[nwant].level = 6;
	snprintf(want[nwant++].text, sizeof(want[0].text),
		 "Tessivo: Ready for use, max channel value of 2");
	check(records_match(rec, n, want, nwant, detail, sizeof(detail)), "load.messages", "%s",
	      detail);
	// Messages are compared before this exit, so a failed load still reports them.
	if (!ok) {
		mark(MARK_SECTION_END, SECTION_LOAD);
		return 0;
	}

	read_file("/sys/module/tessivo/version", version, sizeof(version));
	version[strcspn(version, "\n")] = 0;
	check(!strcmp(version, "0.1"), "load.sysfs-version", "/sys/module/tessivo/version \"%s\"",
	      version);
	check(node_matches_chrdev(detail, sizeof(detail)), "load.node", "%s", detail);
	n = read_code(code);
	check(n == 3 && !strcmp(code, "000"), "load.reads-000", "read of 7 gave %d bytes \"%s\"", n,
	      n > 0 ? code : "");
	range_owner(owner, sizeof(owner));
	// The end address is inclusive: 0xb4 bytes from 20200000. detail serves here as the expected
	// string.
	snprintf(detail, sizeof(detail), "20200000-202000b3 : %s", opt.owner);
	check(!strcmp(owner, detail), "load.iomem", "/proc/iomem \"%s\"", owner);
	describe_lines(detail, sizeof(detail));
	check(lines_are_outputs() && (gpio[FSEL1 / 4] & keep1) == (fsel1 & keep1) &&
		      (gpio[FSEL2 / 4] & keep2) == (fsel2 & keep2),
	      "load.lines-output", "%s; GPFSEL1 %08x -> %08x, GPFSEL2 %08x -> %08x", detail, fsel1,
	      gpio[FSEL1 / 4], fsel2, gpio[FSEL2 / 4]);
	// detail still holds the text from describe_lines(); gpio_claims() reuses the buffer next.
	check(levels() == 0, "load.lines-low", "%s", detail);
	n = gpio_claims(detail, sizeof(detail));
	check(n == (opt.gpio_claim ? 3 : 0), "load.gpio-claims",
	      "%d of %s requested by tessivo as outputs (want %d): %s", n, line_list(),
	      opt.gpio_claim ? 3 : 0, detail);
	mark(MARK_SECTION_END, SECTION_LOAD);
	return 1;
}
