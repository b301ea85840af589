/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * Cases of /dev/tessivo, the three-byte file of requested levels, for every
 * harness that drives it: the host suite, the emulated board's guest and the
 * virtual board's suite.  Plain C, for C and C++ alike.
 *
 * A write case sets the requests to `before`, opens the file, makes its
 * writes in order, closes it, and a read from position 0 then gives `after`.
 * Each write lands at pos, as pwrite(2) puts it, or with DEVFILE_FILE_POS
 * at the file's own position, as write(2) does (a fresh open starts at 0);
 * it returns ret and moves the position on by it.
 */
#ifndef TESSIVO_DEVFILE_CASES_H
#define TESSIVO_DEVFILE_CASES_H

#define DEVFILE_FILE_POS	(-1LL)
#define DEVFILE_MAX_WRITES	2

struct devfile_write {
	const char *bytes;	/* NULL ends a case's writes */
	unsigned int len;
	long long pos;
	long ret;
};

struct devfile_case {
	const char *name;
	const char *before;
	struct devfile_write writes[DEVFILE_MAX_WRITES];
	const char *after;
};

static const struct devfile_case devfile_cases[] = {
	{ "write-code-lf", "000", { { "200\n", 4, 0, 4 } }, "200" },
	{ "write-clamped", "000", { { "9a0", 3, 0, 3 } }, "220" },
	{ "write-control-bytes", "222", { { " \n\t", 3, 0, 3 } }, "000" },
	{ "write-high-bytes-then-1", "000",
	  { { "\xff\x80" "1", 3, 0, 3 } }, "221" },
	{ "write-one-byte", "222", { { "1", 1, 0, 1 } }, "122" },
	{ "pwrite-at-1", "000", { { "21", 2, 1, 2 } }, "021" },
	{ "pwrite-one-at-1", "000", { { "2", 1, 1, 1 } }, "020" },
	{ "pwrite-at-2-lf", "111", { { "0\n", 2, 2, 2 } }, "110" },
	{ "pwrite-at-3-ignored", "111", { { "000", 3, 3, 3 } }, "111" },
	{ "pwrite-far-away", "111", { { "0", 1, 1000, 1 } }, "111" },
	{ "write-red-only", "212", { { "1", 1, DEVFILE_FILE_POS, 1 } }, "112" },
	{ "write-second-ignored", "000",
	  { { "012", 3, DEVFILE_FILE_POS, 3 },
	    { "222", 3, DEVFILE_FILE_POS, 3 } }, "012" },
	{ "write-empty", "012",
	  { { "", 0, DEVFILE_FILE_POS, 0 },
	    { "2", 1, DEVFILE_FILE_POS, 1 } }, "212" },
	{ "write-beyond-3", "000",
	  { { "1202222222\n", 11, DEVFILE_FILE_POS, 11 } }, "120" },
	{ "write-low-bytes", "222", { { " \n\001", 3, DEVFILE_FILE_POS, 3 } },
	  "000" },
	{ "write-high-bytes", "000", { { "\377" "3~", 3, DEVFILE_FILE_POS, 3 } },
	  "222" },
};

#define DEVFILE_CASES	(sizeof(devfile_cases) / sizeof(devfile_cases[0]))

/*
 * Reads of the requests `devfile_reads_before`, count bytes at pos: they
 * return ret and give data, without a line feed.
 */
struct devfile_read {
	long long pos;
	unsigned int count;
	long ret;
	const char *data;
};

static const char devfile_reads_before[] = "210";

static const struct devfile_read devfile_reads[] = {
	{ 1, 16, 2, "10" },
	{ 2, 1, 1, "0" },
	{ 0, 0, 0, "" },
	{ 3, 1, 0, "" },
	{ 99, 4, 0, "" },
};

#define DEVFILE_READS	(sizeof(devfile_reads) / sizeof(devfile_reads[0]))

#endif
