// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* Device file semantics: the shared write cases, reads, bad buffers. */
#include "board-check.h"
#include "devfile_cases.h"
#include "node_calls.h"

/* Device file semantics on one open file per case, from a known colour. */
static void run_write_case(const struct devfile_case *c)
{
	char name[64], detail[512], back[8];
	size_t len = 0;
	int fd, i, ok;

	snprintf(name, sizeof(name), "dev.%s", c->name);
	ok = set_colour(c->before);
	mark(MARK_WRITE_BEGIN, 0);
	fd = open(NODE, O_WRONLY);
	ok = ok && fd >= 0;
	for (i = 0; i < DEVFILE_MAX_WRITES && c->writes[i].bytes; i++) {
		const struct devfile_write *w = &c->writes[i];
		ssize_t r = -1;

		if (fd >= 0)
			r = w->pos == DEVFILE_FILE_POS ? write(fd, w->bytes, w->len) :
							 pwrite(fd, w->bytes, w->len, w->pos);
		len += snprintf(detail + len, sizeof(detail) - len, "%s %u",
				w->pos == DEVFILE_FILE_POS ? "write" : "pwrite", w->len);
		if (w->pos != DEVFILE_FILE_POS)
			len += snprintf(detail + len, sizeof(detail) - len, " at %lld", w->pos);
		len += snprintf(detail + len, sizeof(detail) - len, " -> %zd%s%s; ", r,
				r < 0 ? " " : "", r < 0 ? strerror(errno) : "");
		ok = ok && r == w->ret;
	}
	if (fd >= 0)
		close(fd);
	read_code(back);
	ok = ok && !strcmp(back, c->after);
	mark_state();
	check(ok, name, "from %s: %sreads \"%s\" (want \"%s\")", c->before,
	      detail, back, c->after);
}

static void check_reads(void)
{
	char buf[16], a[4] = "", b[4] = "";
	ssize_t r0, r2, r1, r3, r16;
	int fd;

	set_colour("210");
	fd = open(NODE, O_RDONLY);
	r0 = read(fd, buf, 0);
	r2 = read(fd, a, 2);
	r1 = read(fd, b, 1);
	r3 = read(fd, buf, 5);
	close(fd);
	check(r0 == 0 && r2 == 2 && !memcmp(a, "21", 2) && r1 == 1 && b[0] == '0' && r3 == 0,
	      "dev.read-counts", "of \"210\": read 0 -> %zd, 2 -> %zd \"%.2s\", 1 -> %zd \"%.1s\", 5 -> %zd",
	      r0, r2, a, r1, b, r3);

	memset(buf, 'x', sizeof(buf));
	fd = open(NODE, O_RDONLY);
	r16 = read(fd, buf, 16);
	close(fd);
	check(r16 == 3 && !memcmp(buf, "210", 3) && buf[3] == 'x', "dev.read-whole",
	      "read 16 -> %zd \"%.3s\", no line feed", r16, buf);
}

/* Two pages: the first readable and writable, the second inaccessible. */
static char *guard_pages(void)
{
	char *p = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	if (p == MAP_FAILED)
		return NULL;
	mprotect(p + PAGE, PAGE, PROT_NONE);
	return p;
}

static void check_faults(void)
{
	char *pages = guard_pages(), *edge = pages + PAGE - 1, back[8], after[8], rest[4] = "";
	void *kernel = (void *)0xc0008000;
	void *volatile null = NULL;	/* hidden from the compiler's nonnull check */
	ssize_t r, r2;
	int e, fd;

	/*
	 * A write whose buffer faults after its first byte.  The VFS keeps
	 * the file position of a failed call, so the next write on the same
	 * file starts at red again; the detail shows it.
	 */
	set_colour("000");
	mark(MARK_WRITE_BEGIN, 0);
	*edge = '2';
	fd = open(NODE, O_WRONLY);
	r = write(fd, edge, 3);
	e = errno;
	read_code(back);
	r2 = write(fd, "1", 1);
	close(fd);
	read_code(after);
	mark_state();
	check(r == -1 && e == EFAULT && !strcmp(back, "200"), "dev.write-fault-partway",
	      "write of '2' + unmapped page -> %zd %s, reads \"%s\" (want -EFAULT, red applied: \"200\"); a following \"1\" on the same file -> %zd, reads \"%s\"",
	      r, r < 0 ? strerror(e) : "", back, r2, after);

	/* kernel and null pointers change nothing */
	set_colour("111");
	mark(MARK_WRITE_BEGIN, 0);
	fd = open(NODE, O_WRONLY);
	r = write(fd, kernel, 3);
	e = errno;
	r2 = write(fd, null, 3);
	int e2 = errno;
	close(fd);
	read_code(back);
	mark_state();
	check(r == -1 && e == EFAULT && r2 == -1 && e2 == EFAULT && !strcmp(back, "111"),
	      "dev.write-bad-pointer", "kernel address -> %zd %s, NULL -> %zd %s, reads \"%s\"", r,
	      strerror(e), r2, strerror(e2), back);

	/* reads into bad buffers */
	set_colour("210");
	fd = open(NODE, O_RDONLY);
	r = read(fd, kernel, 3);
	e = errno;
	r2 = read(fd, edge + 1, 3);
	e2 = errno;
	close(fd);
	check(r == -1 && e == EFAULT && r2 == -1 && e2 == EFAULT, "dev.read-bad-pointer",
	      "kernel address -> %zd %s, unmapped page -> %zd %s", r, strerror(e), r2,
	      strerror(e2));

	*edge = 'x';
	fd = open(NODE, O_RDONLY);
	r = read(fd, edge, 3);
	e = errno;
	r2 = read(fd, rest, 3);
	close(fd);
	check(r == -1 && e == EFAULT && *edge == '2', "dev.read-fault-partway",
	      "read into last byte + unmapped page -> %zd %s, first byte '%c' (want -EFAULT, '2'); next read -> %zd \"%.*s\"",
	      r, strerror(e), *edge, r2, r2 > 0 ? (int)r2 : 0, rest);
	munmap(pages, 2 * PAGE);
}

/* "write, third byte faults" -> "write-third-byte-faults" */
static void call_check_name(const char *name, char *out, size_t size)
{
	size_t n = snprintf(out, size, "dev.call.");

	for (; *name && n + 1 < size; name++) {
		if ((*name >= 'a' && *name <= 'z') || (*name >= '0' && *name <= '9'))
			out[n++] = *name;
		else if (*name >= 'A' && *name <= 'Z')
			out[n++] = *name - 'A' + 'a';
		else if (out[n - 1] != '-')
			out[n++] = '-';
	}
	out[n] = '\0';
}

/*
 * The table of calls that the virtual board's tests run against the board:
 * here each must give the real node's answer, so that the two columns,
 * which agree except on the rows with a reason, are both measured.
 */
static void check_node_calls(void)
{
	char name[96], back[8];
	size_t i;

	for (i = 0; i < sizeof(node_calls) / sizeof(node_calls[0]); i++) {
		const struct node_call_row *row = &node_calls[i];
		int ok = set_colour("000");
		long r;

		mark(MARK_WRITE_BEGIN, 0);
		r = node_call_run(row->call, NODE);
		read_code(back);
		mark_state();
		if (row->after)
			ok = ok && !strcmp(back, row->after);
		call_check_name(row->name, name, sizeof(name));
		check(ok && r == row->real_node, name, "%s -> %ld%s%s (want %ld%s%s), reads \"%s\"",
		      row->name, r, r < 0 ? " " : "", r < 0 ? strerror((int)-r) : "",
		      row->real_node, row->real_node < 0 ? " " : "",
		      row->real_node < 0 ? strerror((int)-row->real_node) : "", back);
	}
}

void section_device(void)
{
	size_t i;

	mark(MARK_SECTION_BEGIN, SECTION_DEVICE);
	for (i = 0; i < DEVFILE_CASES; i++)
		run_write_case(&devfile_cases[i]);
	check_reads();
	check_faults();
	check_node_calls();
	mark(MARK_SECTION_END, SECTION_DEVICE);
}
