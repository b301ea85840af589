// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Guest half of the board test: runs as a static program in the emulated
 * Pi's initramfs, loads the real module, exercises /dev/tessivo the way
 * programs do (and the ways busybox cannot: bad pointers, signals during a
 * wait, several writers) and prints one "@check ok|FAIL name: detail" line
 * per check on the console.  Around every load, unload and colour write it
 * leaves a marker in the GPIO write trace (bcm2835_gpio.h) so that the host can
 * judge the waveform against what was requested and when.
 *
 *   board-check --load ok|refused --hz HZ --module KO --twin KO [--cycles N]
 *               [--owner NAME] [--path-message TEXT]
 *               [--twin-errno N] [--twin-message TEXT] [--gpio-claim yes|no]
 *
 * The options that differ between device trees come from the host: who
 * holds the GPIO range while the module is loaded, the line that names the
 * module's way to the pins, and how a second copy is turned away.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../../bcm2835_gpio.h"

#define NODE "/dev/tessivo"
// The driver tests place buffers on exact page edges with this value, so it has to match the page
// size of the kernel under test.
#define PAGE 4096

// Byte offsets into the GPIO block. gpio points to 32-bit words, so users divide by 4: 0x08
// becomes word 2.
#define GPFSEL1 0x04
#define GPFSEL2 0x08

// One output line. Each function select register holds ten pins at three bits each, so pin 17 sits
// in GPFSEL1 at shift (17 - 10) * 3 = 21 and pin 22 in GPFSEL2 at shift (22 - 20) * 3 = 6.
struct line {
	const char *name;
	int gpio;
	unsigned int fsel;
	unsigned int shift;
};

// The order must stay red, green, blue: section_cycles uses the position of a digit in a colour
// code as the index into this table.
static const struct line lines[3] = {
	{ "red", 17, GPFSEL1, 21 },
	{ "green", 27, GPFSEL2, 21 },
	{ "blue", 22, GPFSEL2, 6 },
};

// Mask of the three lines in the level register, 0x08420000. It must be kept in step with the pin
// numbers in lines[].
#define LINE_BITS ((1u << 17) | (1u << 27) | (1u << 22))

// Settings from the command line. Fields without an initializer start at zero or NULL; module and
// twin have no default, and parse_args insists on them.
static struct {
	int load_ok;		/* expected outcome of the first load */
	int hz;
	const char *module;
	const char *twin;
	int cycles;
	const char *owner;	/* expected owner of the range while loaded */
	// NULL means that no such record is expected, and section_load then wants two records instead
	// of three.
	const char *path_message;	/* info line after the interval, if any */
	int twin_errno;
	const char *twin_message;
	int gpio_claim;		/* the lines are claimed through the GPIO library */
} opt = {
	.hz = 250,
	.cycles = 100,
	.owner = "tessivo",
	.twin_errno = EFAULT,
	.twin_message = "Tessivo: Failed to request memory region",
};

// Register windows set up by map_registers, which must succeed before the first mark(). They are
// volatile so that each access really reaches the hardware and shows up in the trace.
static volatile uint32_t *gpio;
static volatile uint32_t *systmr;
static int passed, failed;
static int interval_jiffies;	/* what the module should report */
// Whole milliseconds, rounded down from period_us; used for the sleeps where exact phase does not
// matter.
static int period_ms;
static long period_us;

/* ---- reporting and markers ---------------------------------------------- */

static void say(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	int n;

	va_start(ap, fmt);
	// The size is one less than the buffer so that there is still room for the line feed added
	// below.
	n = vsnprintf(buf, sizeof(buf) - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	// vsnprintf returns the length the full text would have had, so a long line must be cut back
	// to what is stored. At most 1022 characters are kept, and the line feed makes 1023.
	if (n > (int)sizeof(buf) - 2)
		n = sizeof(buf) - 2;
	buf[n++] = '\n';
	/* one write per line, so kernel output cannot split it */
	if (write(1, buf, n) < 0)
		return;
}

// Prints one result line and counts it; main turns the failure count into the exit status. The
// condition is handed back so that a caller can stop when later steps depend on it.
static int check(int ok, const char *name, const char *fmt, ...)
{
	char detail[768];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(detail, sizeof(detail), fmt, ap);
	va_end(ap);
	say("@check %s %s: %s", ok ? "ok" : "FAIL", name, detail);
	if (ok)
		passed++;
	else
		failed++;
	return ok;
}

// Leaves a marker by storing to the level register, which is read-only on the chip, so the store
// drives no pin.
static void mark(int kind, int arg)
{
	(void)systmr[BOARD_SYSTMR_CLO / 4];	/* timestamps the marker */
	gpio[BOARD_GPLEV0 / 4] = BOARD_MARK(kind, arg);
}

// Packs three digit characters into a marker argument. The code must hold three digits; mark_state
// checks that with valid_code first, and set_colour has just read the same code back from the
// device.
static int code_arg(const char *code)
{
	return BOARD_CODE_ARG(code[0] - '0', code[1] - '0', code[2] - '0');
}

static void sleep_us(long us)
{
	// Splits the time because tv_nsec must stay below one second: 1250000 us becomes 1 s and
	// 250000000 ns.
	struct timespec ts = { us / 1000000, (us % 1000000) * 1000L };

	// An interrupted nanosleep stores the time left in ts, so the loop sleeps just the remainder
	// and not the whole time again.
	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

static void sleep_ms(int ms)
{
	sleep_us(ms * 1000L);
}

/* ---- small file helpers --------------------------------------------------- */

static int read_file(const char *path, char *buf, size_t size)
{
	// Reads up to size - 1 bytes and ends them with a NUL; size must be at least 1. Returns the
	// length, or -1 if the file cannot be opened.
	int fd = open(path, O_RDONLY);
	size_t len = 0;
	ssize_t n;

	// Emptied before the open is checked, so callers that ignore the return value parse an empty
	// string and not the text of an earlier call.
	buf[0] = 0;
	if (fd < 0)
		return -1;
	// Files in /proc may return less than was asked for, so reading goes on until end of file, an
	// error or a full buffer.
	while (len < size - 1 && (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += n;
	buf[len] = 0;
	close(fd);
	return (int)len;
}

static int exists(const char *path)
{
	struct stat st;

	// lstat does not follow links, so a link counts as present even if its target is gone.
	return lstat(path, &st) == 0;
}

/* Owner of the GPIO range in /proc/iomem ("" if nobody holds it). */
static void range_owner(char *out, size_t size)
{
	// Static to keep 16 KiB off the stack. Each call overwrites it, which is why the result is
	// copied to out.
	static char buf[16384];
	char *line, *save;

	out[0] = 0;
	read_file("/proc/iomem", buf, sizeof(buf));
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		// Nested ranges are indented, so the spaces are skipped. A parent is listed before its
		// children, and the first match is therefore the outer holder of the range.
		while (*line == ' ')
			line++;
		if (!strncmp(line, "20200000-", 9)) {
			// The whole line is returned, address range included; callers compare it with text
			// such as "20200000-202000b3 : tessivo".
			snprintf(out, size, "%s", line);
			return;
		}
	}
}

/* Major number of a /proc/devices character entry, -1 if absent. */
static int chrdev_major(const char *name)
{
	static char buf[8192];
	char *line, *save;
	// Character and block devices have separate number spaces and may share names, so entries
	// count only while the character section is being read.
	int in_char = 0;

	read_file("/proc/devices", buf, sizeof(buf));
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		char n[64];
		int major;

		if (!strncmp(line, "Character", 9))
			in_char = 1;
		else if (!strncmp(line, "Block", 5))
			in_char = 0;
		else if (in_char && sscanf(line, "%d %63s", &major, n) == 2 && !strcmp(n, name))
			return major;
	}
	// A negative result also serves callers as the test that the driver is not registered.
	return -1;
}

// The name must be followed by a space. Without that test "tessivo" would also match the line of
// "tessivo_twin".
static int module_listed(const char *name)
{
	static char buf[16384];
	char *line, *save;
	size_t len = strlen(name);

	read_file("/proc/modules", buf, sizeof(buf));
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
		if (!strncmp(line, name, len) && line[len] == ' ')
			return 1;
	return 0;
}

/*
 * How many of the three lines the GPIO library lists as requested by
 * "tessivo" as outputs (debugfs, the same record gpioinfo shows).
 */
static int gpio_claims(char *detail, size_t size)
{
	// Static because of its size. The text is cut and mended in place during the search below.
	static char buf[16384];
	const char *chip = NULL;
	int base = -1, last = -1, i, claimed = 0;
	size_t len = 0;
	char *p;

	if (read_file("/sys/kernel/debug/gpio", buf, sizeof(buf)) < 0) {
		snprintf(detail, size, "no /sys/kernel/debug/gpio");
		return 0;
	}
	// Looks at each "gpiochip" in the text until one is the header of the SoC's own controller,
	// since other chips may be listed before it.
	for (p = buf; (p = strstr(p, "gpiochip")); p++) {
		char head[256];

		// Only the rest of this one line is copied, so a driver name further down cannot be taken
		// for this chip's. The chip number is skipped by %*d and not counted, hence the wanted
		// result of 2.
		if (sscanf(p, "%255[^\n]", head) == 1 &&
		    sscanf(head, "gpiochip%*d: GPIOs %d-%d", &base, &last) == 2 &&
		    strstr(head, "pinctrl-bcm2835")) {
			chip = p;
			break;
		}
	}
	if (!chip) {
		snprintf(detail, size, "no pinctrl-bcm2835 GPIO chip");
		return 0;
	}
	detail[0] = 0;
	for (i = 0; i < 3; i++) {
		char key[32], *at, *end;

		snprintf(key, sizeof(key), " gpio-%d ", base + lines[i].gpio);
		at = strstr(chip, key);
		end = at ? strchr(at, '\n') : NULL;
		// Ends the text at this line so that the consumer and direction tests cannot match a later
		// line. The line feed is put back afterwards, because the next search starts at the chip
		// header again and would stop at the NUL.
		if (end)
			*end = 0;
		if (at && strstr(at, "|tessivo") && strstr(at, ") out "))
			claimed++;
		// snprintf returns the untruncated length, so len can pass size; from then on a size of 0
		// is passed and nothing more is written.
		len += snprintf(detail + len, len < size ? size - len : 0, "%s%s", i ? "; " : "",
				at ? at + 1 : key);
		if (end)
			*end = '\n';
	}
	return claimed;
}

/* ---- the device file ------------------------------------------------------ */

/* Fresh open, one read of up to 7 bytes: the three request digits. */
static int read_code(char out[8])
{
	// A new open starts at file position 0, so the result does not depend on earlier reads.
	// Returns the byte count or a negative errno.
	int fd = open(NODE, O_RDONLY);
	ssize_t n;

	out[0] = 0;
	if (fd < 0)
		return -errno;
	// Asks for more than three bytes so that a driver returning too much is noticed, yet leaves
	// room for the NUL in out[8].
	n = read(fd, out, 7);
	close(fd);
	if (n < 0)
		return -errno;
	out[n] = 0;
	return (int)n;
}

// Accepts just three digits from 0 to 2, the form that code_arg may pack.
static int valid_code(const char *s)
{
	int i;

	if (strlen(s) != 3)
		return 0;
	for (i = 0; i < 3; i++)
		if (s[i] < '0' || s[i] > '2')
			return 0;
	return 1;
}

/* Tell the judge what the requests are now (they are not changing). */
static void mark_state(void)
{
	char code[8];

	// No marker is left if the node cannot be read or returns something else, so the judge is
	// never told a colour that was not seen.
	if (read_code(code) == 3 && valid_code(code))
		mark(MARK_STATE, code_arg(code));
}

/* Write a colour code and a line feed on a fresh open, as programs do. */
static int set_colour(const char *code)
{
	char buf[8], back[8];
	int fd, ok;
	ssize_t n;

	// For a three-digit code this gives four bytes, the length passed to write() below.
	snprintf(buf, sizeof(buf), "%s\n", code);
	// Set before the open, so that any change the write causes falls after the marker.
	mark(MARK_WRITE_BEGIN, 0);
	fd = open(NODE, O_WRONLY);
	n = fd < 0 ? -1 : write(fd, buf, 4);
	if (fd >= 0)
		close(fd);
	// Success needs the full count and the same code on a separate open. A code that the driver
	// clamps would not compare equal, so callers pass digits from 0 to 2.
	ok = n == 4 && read_code(back) == 3 && !strcmp(back, code);
	// The end marker promises the requested colour, so it is left only once that colour has been
	// read back. Otherwise the marker reports what the device holds now.
	if (ok)
		mark(MARK_WRITE_END, code_arg(code));
	else
		mark_state();
	return ok;
}

/* ---- kernel log ----------------------------------------------------------- */

struct record {
	// Severity alone, without the facility: 1 is an alert, 6 is informational.
	int level;
	char text[256];
};

static int kmsg_open(void)
{
	// Opened before the action under test and moved to the end, so that older records are not
	// seen. O_NONBLOCK lets kmsg_collect stop when the log is drained instead of waiting for
	// another message.
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

/* The module's own records ("Tessivo: ..."), in order, since kmsg_open. */
static int kmsg_collect(int fd, struct record *rec, int max)
{
	char buf[2048];
	int count = 0;
	ssize_t n;

	// Each read returns one record. EPIPE means that records were overwritten before they were
	// read; the next read continues with the oldest one left, so it must not end the loop.
	while ((n = read(fd, buf, sizeof(buf) - 1)) > 0 || (n < 0 && errno == EPIPE)) {
		char *text, *end;
		int prio;

		if (n < 0)
			continue;
		buf[n] = 0;
		// A record looks like "prio,seq,time,flags;text". The text starts after the semicolon, and
		// what follows its line feed is extra key and value data that is cut off.
		text = strchr(buf, ';');
		if (!text || sscanf(buf, "%d", &prio) != 1)
			continue;
		text++;
		end = strchr(text, '\n');
		if (end)
			*end = 0;
		// Records beyond max are read but not stored. Callers pass 8 and want at most 3, so
		// surplus messages still change the count and fail the comparison.
		if (strncmp(text, "Tessivo: ", 9) || count >= max)
			continue;
		// The low three bits are the level and the rest is the facility: 14 gives level 6.
		rec[count].level = prio & 7;
		snprintf(rec[count].text, sizeof(rec[count].text), "%s", text);
		count++;
	}
	// Takes over the descriptor, so each kmsg_open is followed by one kmsg_collect and no close in
	// the caller.
	close(fd);
	return count;
}

/* Compare the records with the expected ones; describe them in detail. */
static int records_match(const struct record *rec, int n, const struct record *want, int nwant,
			 char *detail, size_t size)
{
	// Count, order, level and text must all agree. The comparison starts from the counts, so one
	// missing or extra record is enough to fail.
	int i, ok = n == nwant;
	size_t len = 0;

	detail[0] = 0;
	for (i = 0; i < n; i++) {
		if (i < nwant && (rec[i].level != want[i].level || strcmp(rec[i].text, want[i].text)))
			ok = 0;
		len += snprintf(detail + len, len < size ? size - len : 0, "%s<%d>\"%s\"",
				i ? ", " : "", rec[i].level, rec[i].text);
	}
	if (!n)
		snprintf(detail, size, "no Tessivo records");
	// The expected records are added only on a mismatch, to keep passing lines short.
	if (!ok && len < size) {
		len += snprintf(detail + len, size - len, "; want");
		for (i = 0; i < nwant && len < size; i++)
			len += snprintf(detail + len, size - len, " <%d>\"%s\"", want[i].level,
					want[i].text);
	}
	return ok;
}

// Builds the first record that each load attempt must log, including refused ones. At 250
// jiffies/s it ends in "3 jiffies (250 jiffies/s)", at 100 in "1 jiffy (100 jiffies/s)". main must
// have set interval_jiffies before.
static void interval_record(struct record *r)
{
	r->level = 1;
	snprintf(r->text, sizeof(r->text), "Tessivo: Interval 10ms, %d jiff%s (%d jiffies/s)",
		 interval_jiffies, interval_jiffies == 1 ? "y" : "ies", opt.hz);
}

/* ---- module load and unload ----------------------------------------------- */

static int load_module(const char *path, int which)
{
	// Returns 0 or the errno of whichever step failed. The file is opened before the begin marker,
	// so the marked stretch holds little more than the load itself.
	int fd = open(path, O_RDONLY | O_CLOEXEC), err = 0;

	mark(MARK_LOAD_BEGIN, which);
	if (fd < 0)
		err = errno;
	else if (syscall(SYS_finit_module, fd, "", 0))
		err = errno;
	// Left on failure too, with the errno as argument, so that each begin marker has its end.
	mark(MARK_LOAD_END, err);
	if (fd >= 0)
		close(fd);
	return err;
}

static int unload_module(const char *name)
{
	int err = 0;

	mark(MARK_UNLOAD_BEGIN, 0);
	// With O_NONBLOCK a module that is still in use is refused at once, and the test does not hang
	// waiting for its last user.
	if (syscall(SYS_delete_module, name, O_NONBLOCK))
		err = errno;
	mark(MARK_UNLOAD_END, err);
	return err;
}

/* ---- the pins, read through /dev/mem ---------------------------------------- */

static unsigned int fsel_field(const struct line *l)
{
	// Returns the three-bit function of a pin; 0 is input, 1 is output and the other values are
	// alternate functions.
	return (gpio[l->fsel / 4] >> l->shift) & 7;
}

static uint32_t levels(void)
{
	return gpio[BOARD_GPLEV0 / 4] & LINE_BITS;
}

static void describe_lines(char *out, size_t size)
{
	// Read once, so that the three levels in the description belong to the same moment.
	uint32_t lev = gpio[BOARD_GPLEV0 / 4];
	size_t len = 0;
	int i;

	for (i = 0; i < 3; i++)
		len += snprintf(out + len, len < size ? size - len : 0, "%s%s(%d) fsel %u %s",
				i ? ", " : "", lines[i].name, lines[i].gpio, fsel_field(&lines[i]),
				lev & (1u << lines[i].gpio) ? "high" : "low");
}

static int lines_are_outputs(void)
{
	int i;

	for (i = 0; i < 3; i++)
		if (fsel_field(&lines[i]) != 1)
			return 0;
	return 1;
}

/* ---- sections ------------------------------------------------------------------- */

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
	// If the driver is not in /proc/devices, want is -1, which no major number equals, so a stale
	// node fails as well.
	return S_ISCHR(st.st_mode) && (int)major(st.st_rdev) == want &&
	       minor(st.st_rdev) == 0 && exists("/sys/class/tessivo/tessivo");
}

static int section_load(void)
{
	struct record rec[8], want[3];
	char detail[1024], owner[256], code[8], version[32];
	// Taken before the load, to show later that the driver changed nothing but its own pins'
	// fields.
	uint32_t fsel1 = gpio[GPFSEL1 / 4], fsel2 = gpio[GPFSEL2 / 4];
	// Everything except the three fields the driver may change: keep1 is ff1fffff, keep2 is
	// ff1ffe3f. Pins that share these registers must keep their function.
	uint32_t keep1 = ~(7u << 21), keep2 = ~((7u << 21) | (7u << 6));
	int kfd, n, nwant, err, ok;

	mark(MARK_SECTION_BEGIN, SECTION_LOAD);
	kfd = kmsg_open();
	err = load_module(opt.module, MODULE_MAIN);
	ok = check(!err, "load.result", "finit_module(%s): %s", opt.module,
		   err ? strerror(err) : "loaded");
	n = kmsg_collect(kfd, rec, 8);
	// The expected records are listed in the order the driver must log them, with the optional
	// path message between the interval and ready lines.
	interval_record(&want[0]);
	nwant = 1;
	if (opt.path_message) {
		want[nwant].level = 6;
		snprintf(want[nwant++].text, sizeof(want[0].text), "%s", opt.path_message);
	}
	want[nwant].level = 6;
	snprintf(want[nwant++].text, sizeof(want[0].text),
		 "Tessivo: Ready for use, max channel value of 2");
	// Checked even when the load failed, because the messages then show how far it got.
	check(records_match(rec, n, want, nwant, detail, sizeof(detail)), "load.messages", "%s",
	      detail);
	// The remaining checks, and the sections main runs after this one, need a loaded module.
	if (!ok) {
		mark(MARK_SECTION_END, SECTION_LOAD);
		return 0;
	}

	// sysfs ends the value with a line feed, which is removed before the comparison.
	read_file("/sys/module/tessivo/version", version, sizeof(version));
	version[strcspn(version, "\n")] = 0;
	check(!strcmp(version, "0.1"), "load.sysfs-version", "/sys/module/tessivo/version \"%s\"",
	      version);
	check(node_matches_chrdev(detail, sizeof(detail)), "load.node", "%s", detail);
	n = read_code(code);
	check(n == 3 && !strcmp(code, "000"), "load.reads-000", "read of 7 gave %d bytes \"%s\"", n,
	      n > 0 ? code : "");
	range_owner(owner, sizeof(owner));
	snprintf(detail, sizeof(detail), "20200000-202000b3 : %s", opt.owner);
	check(!strcmp(owner, detail), "load.iomem", "/proc/iomem \"%s\"", owner);
	describe_lines(detail, sizeof(detail));
	// The whole register cannot be compared, since the driver has to change its own fields; the
	// masks leave those out and require the rest to be as before.
	check(lines_are_outputs() && (gpio[GPFSEL1 / 4] & keep1) == (fsel1 & keep1) &&
		      (gpio[GPFSEL2 / 4] & keep2) == (fsel2 & keep2),
	      "load.lines-output", "%s; GPFSEL1 %08x -> %08x, GPFSEL2 %08x -> %08x", detail, fsel1,
	      gpio[GPFSEL1 / 4], fsel2, gpio[GPFSEL2 / 4]);
	check(levels() == 0, "load.lines-low", "%s", detail);
	n = gpio_claims(detail, sizeof(detail));
	// Without a claim through the library the count must be exactly 0, so a wrongly reported path
	// fails in either direction.
	check(n == (opt.gpio_claim ? 3 : 0), "load.gpio-claims",
	      "%d of 17, 27, 22 requested by tessivo as outputs (want %d): %s", n,
	      opt.gpio_claim ? 3 : 0, detail);
	mark(MARK_SECTION_END, SECTION_LOAD);
	return 1;
}

/* Device file semantics on one open file per case, from a known colour. */
struct write_step {
	// NULL ends the list of steps. An empty string is a real step that issues a write of zero
	// bytes.
	const char *data;
	// Given separately from the text, so that a step's length never depends on where a string
	// ends.
	size_t len;
	ssize_t ret;
};

// Each byte sets the channel at the current file position: below '0' counts as 0, above '2' as 2,
// so "9a0" gives "220". Bytes past the third are accepted but ignored, and an empty write does not
// move the position: from "012", "" and then "2" give "212".
static const struct write_case {
	const char *name;
	// Colour set on a separate open beforehand, so that channels a case does not write have a
	// known value.
	const char *preset;
	struct write_step steps[2];
	const char *expect;
} write_cases[] = {
	{ "dev.write-code-lf", "000", { { "200\n", 4, 4 } }, "200" },
	{ "dev.write-clamped", "000", { { "9a0", 3, 3 } }, "220" },
	{ "dev.write-red-only", "212", { { "1", 1, 1 } }, "112" },
	{ "dev.write-second-ignored", "000", { { "012", 3, 3 }, { "222", 3, 3 } }, "012" },
	{ "dev.write-empty", "012", { { "", 0, 0 }, { "2", 1, 1 } }, "212" },
	{ "dev.write-beyond-3", "000", { { "1202222222\n", 11, 11 } }, "120" },
	{ "dev.write-low-bytes", "222", { { " \n\001", 3, 3 } }, "000" },
	{ "dev.write-high-bytes", "000", { { "\377" "3~", 3, 3 } }, "222" },
};

static void run_write_case(const struct write_case *c)
{
	char detail[512], back[8];
	size_t len = 0;
	int fd, i, ok;

	// If the starting colour could not be set, the case fails whatever the steps do.
	ok = set_colour(c->preset);
	// set_colour has already closed its own marker pair, so the writes below need a new begin
	// marker. mark_state ends it with the colour actually reached, which may differ from the
	// expected one.
	mark(MARK_WRITE_BEGIN, 0);
	fd = open(NODE, O_WRONLY);
	ok = ok && fd >= 0;
	// Both steps use the same open file, because several cases depend on the file position
	// carrying over.
	for (i = 0; i < 2 && c->steps[i].data; i++) {
		ssize_t r = fd < 0 ? -1 : write(fd, c->steps[i].data, c->steps[i].len);

		len += snprintf(detail + len, sizeof(detail) - len, "write %zu -> %zd%s%s; ",
				c->steps[i].len, r, r < 0 ? " " : "", r < 0 ? strerror(errno) : "");
		ok = ok && r == c->steps[i].ret;
	}
	if (fd >= 0)
		close(fd);
	read_code(back);
	// The final colour must match as well as the return values; a driver could report the right
	// counts and still set the wrong channel.
	ok = ok && !strcmp(back, c->expect);
	mark_state();
	check(ok, c->name, "from %s: %sreads \"%s\" (want \"%s\")", c->preset, detail, back,
	      c->expect);
}

static void check_reads(void)
{
	char buf[16], a[4] = "", b[4] = "";
	ssize_t r0, r2, r1, r3, r16;
	int fd;

	set_colour("210");
	fd = open(NODE, O_RDONLY);
	// The reads share one file position. Reading 0 bytes must not move it, then "21" and "0" use
	// up the three digits, and the last read has to report end of file.
	r0 = read(fd, buf, 0);
	r2 = read(fd, a, 2);
	r1 = read(fd, b, 1);
	r3 = read(fd, buf, 5);
	close(fd);
	check(r0 == 0 && r2 == 2 && !memcmp(a, "21", 2) && r1 == 1 && b[0] == '0' && r3 == 0,
	      "dev.read-counts", "of \"210\": read 0 -> %zd, 2 -> %zd \"%.2s\", 1 -> %zd \"%.1s\", 5 -> %zd",
	      r0, r2, a, r1, b, r3);

	// The filler shows whether the driver wrote past the count it returned: the fourth byte must
	// still be 'x'.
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
	// A buffer that starts at p + PAGE - 1 has exactly one usable byte, so a copy of three bytes
	// faults at the second.
	mprotect(p + PAGE, PAGE, PROT_NONE);
	return p;
}

static void check_faults(void)
{
	// edge is the last accessible byte and edge + 1 the first inaccessible one.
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
	// Saved at once, because the calls that follow may overwrite errno.
	e = errno;
	read_code(back);
	// The result of this write is shown in the detail but is not part of the pass condition.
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
	// Both bad pointers are tried on one open file, and the colour is read only afterwards: any
	// change by either call would show up as something other than "111".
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
	// Here even the first byte is inaccessible, unlike the partial case further down.
	r2 = read(fd, edge + 1, 3);
	e2 = errno;
	close(fd);
	check(r == -1 && e == EFAULT && r2 == -1 && e2 == EFAULT, "dev.read-bad-pointer",
	      "kernel address -> %zd %s, unmapped page -> %zd %s", r, strerror(e), r2,
	      strerror(e2));

	*edge = 'x';
	fd = open(NODE, O_RDONLY);
	// One byte fits before the fault. The call must fail as a whole, yet the first digit '2' of
	// "210" has already replaced the 'x'.
	r = read(fd, edge, 3);
	e = errno;
	r2 = read(fd, rest, 3);
	close(fd);
	check(r == -1 && e == EFAULT && *edge == '2', "dev.read-fault-partway",
	      "read into last byte + unmapped page -> %zd %s, first byte '%c' (want -EFAULT, '2'); next read -> %zd \"%.*s\"",
	      r, strerror(e), *edge, r2, r2 > 0 ? (int)r2 : 0, rest);
	munmap(pages, 2 * PAGE);
}

static void section_device(void)
{
	size_t i;

	mark(MARK_SECTION_BEGIN, SECTION_DEVICE);
	// Each case sets its own starting colour, so cases can be added or reordered freely.
	for (i = 0; i < sizeof(write_cases) / sizeof(write_cases[0]); i++)
		run_write_case(&write_cases[i]);
	check_reads();
	check_faults();
	mark(MARK_SECTION_END, SECTION_DEVICE);
}

// Counts in base 3, so an entry's index is 9 * red + 3 * green + blue; "212" is number 23.
// section_cycles relies on this order: entries 18 to 26 are those with red at 2.
static const char *const all_codes[27] = {
	"000", "001", "002", "010", "011", "012", "020", "021", "022",
	"100", "101", "102", "110", "111", "112", "120", "121", "122",
	"200", "201", "202", "210", "211", "212", "220", "221", "222",
};

/*
 * Each colour is held for five periods and a varying fraction of one, so
 * that the writes fall at all phases of the period.
 */
static void section_sweep(void)
{
	int i, bad = -1;

	mark(MARK_SECTION_BEGIN, SECTION_SWEEP);
	for (i = 0; i < 27; i++) {
		// Only the first failure is remembered for the report; the sweep goes on, so the trace
		// still covers the other colours.
		if (!set_colour(all_codes[i]) && bad < 0)
			bad = i;
		// 10 and 27 have no common factor, so i * 10 % 27 takes each value from 0 to 26 once, in
		// scattered order: 0, 10, 20, 3 and so on. With a period of 24000 us, the second colour is
		// held for 120000 + 8888 us.
		sleep_us(5 * period_us + (i * 10 % 27) * period_us / 27);
	}
	mark(MARK_SECTION_END, SECTION_SWEEP);
	check(bad < 0, "pwm.sweep-written",
	      "27 colours written and read back, each held %d to %d ms%s%s", 5 * period_ms,
	      6 * period_ms, bad < 0 ? "" : "; first failure ", bad < 0 ? "" : all_codes[bad]);
}

/*
 * A writer that holds the semaphore for as long as we like: its buffer
 * straddles into a page registered with userfaultfd, so the driver's copy
 * of the second byte sleeps in the fault until we fill the page.
 */
struct holder {
	int uffd;
	int fd;
	char *area;
	pthread_t thread;
	// Set by the thread, so it may be read only after hold_release has joined it.
	ssize_t ret;
	int err;
};

static void *holder_main(void *arg)
{
	struct holder *h = arg;

	// Starts on the last byte of the first page: the first character is there, the second lies in
	// the page that has not been filled.
	h->ret = write(h->fd, h->area + PAGE - 1, 3);
	h->err = errno;
	return NULL;
}

// Returns 1 only once the writer is known to be stuck in its page fault. After that the caller
// must call hold_release, or the writer keeps the semaphore.
static int hold_start(struct holder *h, char first)
{
	struct uffdio_api api = { .api = UFFD_API };
	struct uffdio_register reg;
	struct uffd_msg msg;
	struct pollfd pfd;

	memset(h, 0, sizeof(*h));
	// poll() on a userfaultfd works only if it was opened non-blocking.
	h->uffd = syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
	// The UFFDIO_API handshake has to come before any other request on this descriptor.
	if (h->uffd < 0 || ioctl(h->uffd, UFFDIO_API, &api))
		return 0;
	h->area = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (h->area == MAP_FAILED)
		return 0;
	// Touches the first page only. The second must stay untouched, since a page that is already
	// present would not raise the missing-page fault.
	h->area[PAGE - 1] = first;
	reg.range.start = (unsigned long)h->area + PAGE;
	reg.range.len = PAGE;
	reg.mode = UFFDIO_REGISTER_MODE_MISSING;
	if (ioctl(h->uffd, UFFDIO_REGISTER, &reg))
		return 0;
	h->fd = open(NODE, O_WRONLY);
	if (h->fd < 0 || pthread_create(&h->thread, NULL, holder_main, h))
		return 0;
	// Waits up to five seconds for the fault, so a driver that never reads the second byte fails
	// the check instead of hanging it.
	pfd.fd = h->uffd;
	pfd.events = POLLIN;
	/* the fault message: the writer is inside the driver, holding the lock */
	return poll(&pfd, 1, 5000) == 1 && read(h->uffd, &msg, sizeof(msg)) == sizeof(msg) &&
	       msg.event == UFFD_EVENT_PAGEFAULT;
}

// Lets the stuck writer finish and returns its result. The whole page is filled with one
// character, so both remaining bytes get it: first '1' and fill '2' write "122".
static ssize_t hold_release(struct holder *h, char fill)
{
	static char page[PAGE] __attribute__((aligned(PAGE)));
	struct uffdio_copy copy;

	memset(page, fill, sizeof(page));
	copy.dst = (unsigned long)h->area + PAGE;
	copy.src = (unsigned long)page;
	copy.len = PAGE;
	copy.mode = 0;
	// Installs the page and wakes the writer, whose copy then goes on from the second byte.
	ioctl(h->uffd, UFFDIO_COPY, &copy);
	// The join must come before ret is read and before the buffer and the file are released,
	// because the thread uses them until its write returns.
	pthread_join(h->thread, NULL);
	close(h->fd);
	close(h->uffd);
	munmap(h->area, 2 * PAGE);
	return h->ret;
}

/* A child process that reads or writes the node and reports the result. */
struct waiter {
	pid_t pid;
	int result;	/* pipe: struct outcome */
	int notes;	/* pipe: one byte per handled signal */
};

// Passed through the pipe as raw bytes between parent and child. It is far smaller than the pipe's
// atomic write limit, so it arrives in one piece.
struct outcome {
	ssize_t ret;
	int err;
	char data[4];
};

// Global because a signal handler gets no argument of its own. It is set in the child, so the
// parent's copy stays -1.
static int note_fd = -1;

static void on_signal(int sig)
{
	char c = (char)sig;

	// write and _exit may be called from a signal handler, unlike printf or exit.
	if (write(note_fd, &c, 1) < 0)
		_exit(99);
}

// Starts a child that writes data, or reads if data is NULL. restart selects whether an
// interrupted call resumes by itself or returns EINTR.
static int spawn_waiter(struct waiter *w, const char *data, int restart)
{
	int res[2], notes[2];

	if (pipe(res) || pipe(notes))
		return 0;
	w->pid = fork();
	if (w->pid < 0)
		return 0;
	if (!w->pid) {
		struct sigaction sa;
		struct outcome o;
		int fd;

		memset(&sa, 0, sizeof(sa));
		memset(&o, 0, sizeof(o));
		note_fd = notes[1];
		sa.sa_handler = on_signal;
		sa.sa_flags = restart ? SA_RESTART : 0;
		// Installed before the node is opened, so SIGUSR1 cannot end the child by its default
		// action once it waits in the driver.
		sigaction(SIGUSR1, &sa, NULL);
		fd = open(NODE, data ? O_WRONLY : O_RDONLY);
		o.ret = data ? write(fd, data, strlen(data)) : read(fd, o.data, 3);
		o.err = errno;
		if (write(res[1], &o, sizeof(o)) < 0)
			_exit(98);
		_exit(0);
	}
	// With the parent's write ends closed, a child that dies without reporting shows up as end of
	// file on the pipe.
	close(res[1]);
	close(notes[1]);
	w->result = res[0];
	w->notes = notes[0];
	return 1;
}

/* Wait until the child sleeps in the semaphore; returns its wait channel. */
static int wait_blocked(pid_t pid, char *wchan, size_t size)
{
	char path[64], stat[512];
	int i;

	// Polls for at least three seconds, 600 times 5 ms, before giving up.
	for (i = 0; i < 600; i++) {
		char *state;

		snprintf(path, sizeof(path), "/proc/%d/wchan", pid);
		read_file(path, wchan, size);
		snprintf(path, sizeof(path), "/proc/%d/stat", pid);
		read_file(path, stat, sizeof(stat));
		// The process name is in parentheses and may itself contain one, so the state letter is
		// looked for after the last ')'. 'S' is an interruptible sleep.
		state = strrchr(stat, ')');
		/* down_interruptible() is not reported itself: its caller is */
		if (state && state[1] == ' ' && state[2] == 'S' &&
		    (strstr(wchan, "down") || !strncmp(wchan, "led_", 4)))
			return 1;
		sleep_ms(5);
	}
	return 0;
}

static int wait_readable(int fd, int ms)
{
	struct pollfd pfd = { .fd = fd, .events = POLLIN };

	// A closed writing end also counts as readable, so callers must still check how much read()
	// returns. A time of 0 just looks without waiting.
	return poll(&pfd, 1, ms) == 1;
}

// Gets the child's report, reaps it and closes the result pipe. The notes pipe stays open, because
// signals_seen is called on it afterwards; closing it is left to the caller.
static int collect(struct waiter *w, struct outcome *o, int *status)
{
	int ok = wait_readable(w->result, 5000) && read(w->result, o, sizeof(*o)) == sizeof(*o);

	waitpid(w->pid, status, 0);
	close(w->result);
	return ok;
}

static int signals_seen(struct waiter *w)
{
	char buf[16];
	int n = 0;
	ssize_t r;

	// Each handled signal left one byte, so the number of bytes is the number of handler runs. The
	// loop ends when nothing is pending or at end of file.
	while (wait_readable(w->notes, 0) && (r = read(w->notes, buf, sizeof(buf))) > 0)
		n += r;
	return n;
}

/* A waiter that is hit by a signal without SA_RESTART gets EINTR. */
static void interrupted(const char *name, const char *data)
{
	struct waiter w;
	struct outcome o = { 0 };
	char wchan[64] = "";
	int blocked, status, got;

	if (!spawn_waiter(&w, data, 0)) {
		check(0, name, "fork: %s", strerror(errno));
		return;
	}
	// The signal must come after the child has gone to sleep in the driver; an earlier one would
	// not interrupt the wait being tested.
	blocked = wait_blocked(w.pid, wchan, sizeof(wchan));
	kill(w.pid, SIGUSR1);
	got = collect(&w, &o, &status);
	// Exactly one handler run is required, which shows that EINTR came from this signal.
	check(blocked && got && o.ret == -1 && o.err == EINTR && signals_seen(&w) == 1, name,
	      "blocked %s in %s, after SIGUSR1: %zd %s", blocked ? "yes" : "no", wchan, o.ret,
	      o.ret < 0 ? strerror(o.err) : "");
	close(w.notes);
}

static void section_signals(void)
{
	struct waiter restarted, killed, late;
	struct outcome o = { 0 }, lo = { 0 };
	struct holder h;
	char wchan[64] = "", back[8] = "";
	int held, blocked, status = 0, rstatus = 0, late_blocked, early;
	ssize_t hret;

	mark(MARK_SECTION_BEGIN, SECTION_SIGNALS);
	set_colour("000");
	// Stays open while the holder is stuck partway through its colour. The mark_state at the end
	// of the section reports the settled value.
	mark(MARK_WRITE_BEGIN, 0);
	held = hold_start(&h, '1');
	check(held, "dev.lock-held", "a writer sleeps in a user fault with the semaphore held%s",
	      held ? "" : ": could not set up userfaultfd");
	// Without a holder nothing would block, so the remaining checks would have no meaning.
	if (!held) {
		mark(MARK_SECTION_END, SECTION_SIGNALS);
		return;
	}

	interrupted("dev.signal-blocked-reader", NULL);
	interrupted("dev.signal-blocked-writer", "111");

	/* with SA_RESTART the write restarts and waits again */
	spawn_waiter(&restarted, "0", 1);
	// The write must be asleep before the signal, run its handler, and be found asleep again; no
	// result within 50 ms then confirms that it did not return early.
	blocked = wait_blocked(restarted.pid, wchan, sizeof(wchan));
	kill(restarted.pid, SIGUSR1);
	early = wait_readable(restarted.notes, 2000);
	int again = wait_blocked(restarted.pid, wchan, sizeof(wchan));
	int finished_early = wait_readable(restarted.result, 50);

	/* a fatal signal ends a waiter without touching the lock */
	spawn_waiter(&killed, NULL, 0);
	int kblocked = wait_blocked(killed.pid, wchan, sizeof(wchan));
	kill(killed.pid, SIGKILL);
	// A killed child sends no outcome, so it is reaped directly and not through collect().
	waitpid(killed.pid, &status, 0);
	close(killed.result);
	close(killed.notes);
	check(kblocked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "dev.signal-kill",
	      "blocked reader %s by SIGKILL", WIFSIGNALED(status) ? "killed" : "not killed");

	hret = hold_release(&h, '2');
	// Possible only after the release, since the restarted writer was waiting for the same
	// semaphore.
	collect(&restarted, &o, &rstatus);
	read_code(back);
	check(blocked && early && again && !finished_early && o.ret == 1 &&
		      signals_seen(&restarted) == 1,
	      "dev.signal-restart", "SA_RESTART writer of \"0\": handler ran %s, waits again %s, then %zd",
	      early ? "yes" : "no", again ? "yes" : "no", o.ret);
	close(restarted.notes);
	/* holder wrote '1','2','2', then the restarted writer '0'; "111" must not appear */
	check(hret == 3 && !strcmp(back, "022"), "dev.signal-state",
	      "holder write -> %zd, reads \"%s\" (want \"022\": interrupted calls changed nothing)",
	      hret, back);

	/* the semaphore still excludes: a reader waits behind a new holder */
	held = hold_start(&h, '0');
	// If one of the signals had wrongly released the semaphore, this reader would get through
	// while the new holder is still stuck.
	spawn_waiter(&late, NULL, 0);
	late_blocked = held && wait_blocked(late.pid, wchan, sizeof(wchan));
	early = wait_readable(late.result, 100);
	hret = held ? hold_release(&h, '1') : -1;
	collect(&late, &lo, &status);
	close(late.notes);
	// The reader must see the finished colour, '0' from the holder's first page and "11" from the
	// fill, not the half-written one.
	check(late_blocked && !early && hret == 3 && lo.ret == 3 && !memcmp(lo.data, "011", 3),
	      "dev.lock-intact", "after the signals a reader still waits (%s) and then reads \"%.3s\"",
	      late_blocked && !early ? "yes" : "no", lo.ret == 3 ? lo.data : "");
	mark_state();
	mark(MARK_SECTION_END, SECTION_SIGNALS);
}

static void section_concurrent(void)
{
	// The three codes differ from each other in each position, so a mix of two or more cannot
	// equal any of them: red of "012" with the rest of "120" gives "020".
	static const char *const codes[] = { "012", "120", "201", "012", "120", "201" };
	const int writers = 6, rounds = 150;
	pid_t pids[6];
	int go[2], i, bad = 0, status;
	char back[8];

	mark(MARK_SECTION_BEGIN, SECTION_CONCURRENT);
	// One begin marker covers the whole run, because the order in which the writers' colours take
	// effect cannot be known.
	mark(MARK_WRITE_BEGIN, 0);
	if (pipe(go))
		return;
	for (i = 0; i < writers; i++) {
		pids[i] = fork();
		if (!pids[i]) {
			char c, seen[8];
			int k, errors = 0;

			// The child must drop its own copy of the writing end, or the end of file that starts
			// the writers would never arrive.
			close(go[1]);
			if (read(go[0], &c, 1) < 0)
				_exit(100);
			for (k = 0; k < rounds; k++) {
				int fd = open(NODE, O_WRONLY);

				// Three bytes in a single call, so that the driver has the chance to apply the
				// colour as a unit.
				if (fd < 0 || write(fd, codes[i], 3) != 3)
					errors++;
				close(fd);
				/* a colour mixed from several writers is not one of the codes */
				if (read_code(seen) != 3 ||
				    (strcmp(seen, "012") && strcmp(seen, "120") && strcmp(seen, "201")))
					errors++;
			}
			// An exit status has only eight bits, so the count is capped; 256 errors would
			// otherwise read as 0. 100 is kept for a failed start.
			_exit(errors > 99 ? 99 : errors);
		}
	}
	close(go[0]);
	close(go[1]);	/* EOF starts them all */
	for (i = 0; i < writers; i++) {
		waitpid(pids[i], &status, 0);
		// Counts processes, not single errors: a writer killed by a signal or with a nonzero
		// status adds one.
		if (!WIFEXITED(status) || WEXITSTATUS(status))
			bad++;
	}
	read_code(back);
	mark_state();
	check(!bad && (!strcmp(back, "012") || !strcmp(back, "120") || !strcmp(back, "201")),
	      "dev.concurrent-writers",
	      "%d processes x %d writes and reads: %d saw a failed write or a mixed colour; final \"%s\"",
	      writers, rounds, bad, back);
	mark(MARK_SECTION_END, SECTION_CONCURRENT);
}

static void section_twin(void)
{
	struct record rec[8], want[2];
	char detail[1024], owner[256], back[8];
	int kfd, n, err;

	mark(MARK_SECTION_BEGIN, SECTION_TWIN);
	set_colour("212");
	// Gives the first copy two periods at the new colour before the second load, so that the trace
	// shows it settled.
	sleep_ms(2 * period_ms);
	kfd = kmsg_open();
	err = load_module(opt.twin, MODULE_TWIN);
	check(err == opt.twin_errno, "twin.refused",
	      "second copy while the first holds the lines: %s (want %s)",
	      err ? strerror(err) : "loaded", strerror(opt.twin_errno));
	n = kmsg_collect(kfd, rec, 8);
	// The twin must log its interval line before it is turned away, then exactly one refusal at
	// level 1.
	interval_record(&want[0]);
	want[1].level = 1;
	snprintf(want[1].text, sizeof(want[1].text), "%s", opt.twin_message);
	check(records_match(rec, n, want, 2, detail, sizeof(detail)), "twin.messages", "%s", detail);
	range_owner(owner, sizeof(owner));
	n = read_code(back);
	snprintf(detail, sizeof(detail), "20200000-202000b3 : %s", opt.owner);
	// The refused load must leave the first copy's colour, memory range, registration and module
	// entry as they were.
	check(n == 3 && !strcmp(back, "212") && !strcmp(owner, detail) &&
		      module_listed("tessivo") && !module_listed("tessivo_twin") &&
		      chrdev_major("tessivo") >= 0,
	      "twin.first-untouched", "first copy reads \"%s\", /proc/iomem \"%s\", twin %s", back,
	      owner, module_listed("tessivo_twin") ? "listed" : "not listed");
	// Keeps the section open for three more periods, so that the trace also covers the first copy
	// running on after the refusal.
	sleep_ms(3 * period_ms);
	mark(MARK_SECTION_END, SECTION_TWIN);
}

static void section_unload(void)
{
	char owner[256], detail[512];
	uint32_t lit;
	int err, n;

	mark(MARK_SECTION_BEGIN, SECTION_UNLOAD);
	set_colour("222");
	sleep_ms(2 * period_ms);
	lit = levels();
	// At full value the lines are expected to be high throughout the period, so a single sample is
	// enough. It also gives the low levels after the unload their meaning.
	check(lit == LINE_BITS, "unload.lit-before", "at \"222\" GPLEV0 has %08x of %08x", lit,
	      LINE_BITS);
	err = unload_module("tessivo");
	check(!err, "unload.result", "delete_module: %s", err ? strerror(err) : "unloaded");
	check(!exists(NODE) && !exists("/sys/class/tessivo"), "unload.node-gone",
	      "%s %s, /sys/class/tessivo %s", NODE, exists(NODE) ? "present" : "gone",
	      exists("/sys/class/tessivo") ? "present" : "gone");
	range_owner(owner, sizeof(owner));
	// Looks for the name rather than an empty owner, since something else, such as the pin
	// controller, may still hold the range.
	check(!strstr(owner, "tessivo") && chrdev_major("tessivo") < 0 && !module_listed("tessivo"),
	      "unload.released", "/proc/iomem \"%s\", /proc/devices tessivo %s, module %s", owner,
	      chrdev_major("tessivo") < 0 ? "gone" : "present",
	      module_listed("tessivo") ? "listed" : "gone");
	n = gpio_claims(detail, sizeof(detail));
	check(n == 0, "unload.gpio-released", "%d of 17, 27, 22 still requested by tessivo: %s", n,
	      detail);
	describe_lines(detail, sizeof(detail));
	check(levels() == 0, "unload.lines-low", "%s", detail);
	/* a timer left running would light them again */
	sleep_ms(8 * period_ms);
	describe_lines(detail, sizeof(detail));
	// With a period of 24 ms this is a second look after 192 ms.
	check(levels() == 0, "unload.lines-stay-low", "%d ms later: %s", 8 * period_ms, detail);
	mark(MARK_SECTION_END, SECTION_UNLOAD);
}

static void section_cycles(void)
{
	char first[512] = "", code[8], owner[256];
	int i, done = 0;

	mark(MARK_SECTION_BEGIN, SECTION_CYCLES);
	for (i = 0; i < opt.cycles; i++) {
		/* colours with a full channel, so that lit lines can be seen */
		const char *colour = all_codes[18 + i % 9];
		// Bits of the channels at 2, which must be high at whatever moment the levels are sampled.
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
			// A period and a quarter, 30 ms for a period of 24 ms, so that the new colour has
			// taken effect before the sample.
			sleep_ms(period_ms + period_ms / 4);
			for (k = 0; k < 3; k++)
				if (colour[k] == '2')
					want |= 1u << lines[k].gpio;
			// Channels at 0 or 1 are left out, since a dimmed line may be found high or low. For
			// "210" only the red bit is compared.
			lit = levels() & want;
			if (!why[0] && lit != want)
				snprintf(why, sizeof(why), "\"%s\" not shown: GPLEV0 %08x", colour,
					 levels());
			// From here on err is the result of the unload. The tests below leave why alone once
			// it is set, so the earliest fault of the cycle is the one reported.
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
		// A module that is still loaded would make the following loads fail as well, so the loop
		// stops. The missing cycles then fail the count below.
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

/*
 * The pin controller holds the range and the module does not borrow its
 * lines (a driver from before the GPIO library path): refused, untouched.
 */
static void section_refused(void)
{
	struct record rec[8], want[2];
	char detail[1024], before[256], after[256];
	// Taken before the load attempt, to be compared with the registers after the refusal.
	uint32_t f1 = gpio[GPFSEL1 / 4], f2 = gpio[GPFSEL2 / 4], lev = gpio[BOARD_GPLEV0 / 4];
	int kfd, n, err;

	mark(MARK_SECTION_BEGIN, SECTION_REFUSED);
	range_owner(before, sizeof(before));
	kfd = kmsg_open();
	err = load_module(opt.module, MODULE_MAIN);
	check(err == EFAULT, "refused.result", "finit_module(%s): %s (want %s)", opt.module,
	      err ? strerror(err) : "loaded", strerror(EFAULT));
	n = kmsg_collect(kfd, rec, 8);
	// The interval line comes first here too, so the refusal must happen after it and before the
	// ready message.
	interval_record(&want[0]);
	want[1].level = 1;
	snprintf(want[1].text, sizeof(want[1].text), "Tessivo: Failed to request memory region");
	check(records_match(rec, n, want, 2, detail, sizeof(detail)), "refused.messages", "%s",
	      detail);
	range_owner(after, sizeof(after));
	// The range must have had an owner before the attempt, or the refusal would have had another
	// cause, and that owner must be unchanged afterwards.
	check(before[0] && !strstr(before, "tessivo") && !strcmp(before, after), "refused.range-owner",
	      "/proc/iomem \"%s\" before and \"%s\" after", before, after);
	check(!exists(NODE) && !exists("/sys/class/tessivo") && chrdev_major("tessivo") < 0 &&
		      !module_listed("tessivo"),
	      "refused.nothing-left", "node %s, class %s, /proc/devices %s, module %s",
	      exists(NODE) ? "present" : "absent", exists("/sys/class/tessivo") ? "present" : "absent",
	      chrdev_major("tessivo") < 0 ? "absent" : "present",
	      module_listed("tessivo") ? "listed" : "absent");
	// The function registers are compared whole, but of the levels just the three lines count,
	// since other pins may change on their own.
	check(gpio[GPFSEL1 / 4] == f1 && gpio[GPFSEL2 / 4] == f2 &&
		      (gpio[BOARD_GPLEV0 / 4] & LINE_BITS) == (lev & LINE_BITS),
	      "refused.lines-untouched", "GPFSEL1 %08x, GPFSEL2 %08x, GPLEV0 %08x unchanged",
	      gpio[GPFSEL1 / 4], gpio[GPFSEL2 / 4], gpio[BOARD_GPLEV0 / 4]);
	mark(MARK_SECTION_END, SECTION_REFUSED);
}

/* ---- main ----------------------------------------------------------------------- */

static int map_registers(void)
{
	// O_SYNC asks for an uncached mapping, which register accesses need.
	int fd = open("/dev/mem", O_RDWR | O_SYNC);

	if (fd < 0)
		return 0;
	// Writable because mark() stores into this page; the timer page is only read.
	gpio = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, BOARD_GPIO_PHYS);
	systmr = mmap(NULL, PAGE, PROT_READ, MAP_SHARED, fd, BOARD_SYSTMR_PHYS);
	// The mappings stay valid after the descriptor is closed.
	close(fd);
	return gpio != MAP_FAILED && systmr != MAP_FAILED;
}

static int parse_args(int argc, char **argv)
{
	int i;

	// Arguments are taken in pairs. A leftover option without a value leaves i short of argc, and
	// the final test rejects it: with argc 4 the loop ends at i = 3.
	for (i = 1; i + 1 < argc; i += 2) {
		const char *k = argv[i], *v = argv[i + 1];

		// A value other than the two allowed ones matches no branch and ends in the usage error,
		// as does an unknown option.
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
		else
			return 0;
	}
	return i == argc && opt.module && opt.twin && opt.hz > 0;
}

int main(int argc, char **argv)
{
	if (!parse_args(argc, argv)) {
		say("@fatal usage: board-check --load ok|refused --hz HZ --module KO --twin KO [--cycles N] [--owner NAME] [--path-message TEXT] [--twin-errno N] [--twin-message TEXT] [--gpio-claim yes|no]");
		// Status 2 means that the test could not run, as opposed to 1 for failed checks.
		return 2;
	}
	if (!map_registers()) {
		say("@fatal cannot map the GPIO and timer registers through /dev/mem (iomem=relaxed?): %s",
		    strerror(errno));
		return 2;
	}
	/* msecs_to_jiffies(10) rounds up */
	interval_jiffies = (10 * opt.hz + 999) / 1000;
	// A period is two timer intervals. At 250 Hz the interval is (2500 + 999) / 1000 = 3 jiffies,
	// so the period is 6 jiffies or 24000 us.
	period_us = 2L * interval_jiffies * 1000000 / opt.hz;
	period_ms = (int)(period_us / 1000);

	mark(MARK_START, BOARD_PROTOCOL);
	// The two outcomes need different sections; after a refused load there is no device to test.
	if (!opt.load_ok) {
		section_refused();
	} else if (section_load()) {
		// The order matters: the sections up to the twin use the copy loaded by section_load,
		// section_unload removes it, and section_cycles needs it gone because it loads the module
		// itself.
		section_device();
		section_sweep();
		section_signals();
		section_concurrent();
		section_twin();
		section_unload();
		section_cycles();
	}
	// Reached on each path that got past the setup, so the host can tell a finished run from one
	// that broke off.
	mark(MARK_DONE, 0);
	say("@done %d passed, %d failed", passed, failed);
	return failed ? 1 : 0;
}
