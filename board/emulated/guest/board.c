// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The machine as the sections see it: time, files, the node, the kernel log,
 * the module and the pins.
 */
#include "board-check.h"

long long now_us(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

void sleep_us(long us)
{
	struct timespec ts = { us / 1000000, (us % 1000000) * 1000L };

	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

void sleep_ms(int ms)
{
	sleep_us(ms * 1000L);
}

/* ---- small file helpers --------------------------------------------------- */

int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t len = 0;
	ssize_t n;

	buf[0] = 0;
	if (fd < 0)
		return -1;
	while (len < size - 1 && (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += n;
	buf[len] = 0;
	close(fd);
	return (int)len;
}

int exists(const char *path)
{
	struct stat st;

	return lstat(path, &st) == 0;
}

/* Owner of the GPIO range in /proc/iomem ("" if nobody holds it). */
void range_owner(char *out, size_t size)
{
	static char buf[16384];
	char *line, *save;

	out[0] = 0;
	read_file("/proc/iomem", buf, sizeof(buf));
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		while (*line == ' ')
			line++;
		if (!strncmp(line, "20200000-", 9)) {
			snprintf(out, size, "%s", line);
			return;
		}
	}
}

/* Major number of a /proc/devices character entry, -1 if absent. */
int chrdev_major(const char *name)
{
	static char buf[8192];
	char *line, *save;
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
	return -1;
}

int module_listed(const char *name)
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
int gpio_claims(char *detail, size_t size)
{
	static char buf[16384];
	const char *chip = NULL;
	int base = -1, last = -1, i, claimed = 0;
	size_t len = 0;
	char *p;

	if (read_file("/sys/kernel/debug/gpio", buf, sizeof(buf)) < 0) {
		snprintf(detail, size, "no /sys/kernel/debug/gpio");
		return 0;
	}
	for (p = buf; (p = strstr(p, "gpiochip")); p++) {
		char head[256];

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

		snprintf(key, sizeof(key), " gpio-%d ", base + (int)channels[i].gpio);
		at = strstr(chip, key);
		end = at ? strchr(at, '\n') : NULL;
		if (end)
			*end = 0;
		if (at && strstr(at, "|tessivo") && strstr(at, ") out "))
			claimed++;
		len += snprintf(detail + len, len < size ? size - len : 0, "%s%s", i ? "; " : "",
				at ? at + 1 : key);
		if (end)
			*end = '\n';
	}
	return claimed;
}

/* ---- the device file ------------------------------------------------------ */

/* Fresh open, one read of up to 7 bytes: the three request digits. */
int read_code(char out[8])
{
	int fd = open(NODE, O_RDONLY);
	ssize_t n;

	out[0] = 0;
	if (fd < 0)
		return -errno;
	n = read(fd, out, 7);
	close(fd);
	if (n < 0)
		return -errno;
	out[n] = 0;
	return (int)n;
}

int valid_code(const char *s)
{
	int i;

	if (strlen(s) != 3)
		return 0;
	for (i = 0; i < 3; i++)
		if (s[i] < '0' || s[i] > '2')
			return 0;
	return 1;
}

/* Write a colour code and a line feed on a fresh open, as programs do. */
int set_colour(const char *code)
{
	char buf[8], back[8];
	int fd, ok;
	ssize_t n;

	snprintf(buf, sizeof(buf), "%s\n", code);
	mark(MARK_WRITE_BEGIN, 0);
	fd = open(NODE, O_WRONLY);
	n = fd < 0 ? -1 : write(fd, buf, 4);
	if (fd >= 0)
		close(fd);
	ok = n == 4 && read_code(back) == 3 && !strcmp(back, code);
	if (ok)
		mark(MARK_WRITE_END, code_arg(code));
	else
		mark_state();
	return ok;
}

/* ---- kernel log ----------------------------------------------------------- */


int kmsg_open(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

/* The module's own records ("Tessivo: ..."), in order, since kmsg_open. */
int kmsg_collect(int fd, struct record *rec, int max)
{
	char buf[2048];
	int count = 0;
	ssize_t n;

	while ((n = read(fd, buf, sizeof(buf) - 1)) > 0 || (n < 0 && errno == EPIPE)) {
		char *text, *end;
		int prio;

		if (n < 0)
			continue;
		buf[n] = 0;
		text = strchr(buf, ';');
		if (!text || sscanf(buf, "%d", &prio) != 1)
			continue;
		text++;
		end = strchr(text, '\n');
		if (end)
			*end = 0;
		if (strncmp(text, "Tessivo: ", 9) || count >= max)
			continue;
		rec[count].level = prio & 7;
		snprintf(rec[count].text, sizeof(rec[count].text), "%s", text);
		count++;
	}
	close(fd);
	return count;
}

/* Compare the records with the expected ones; describe them in detail. */
int records_match(const struct record *rec, int n, const struct record *want, int nwant,
		  char *detail, size_t size)
{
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
	if (!ok && len < size) {
		len += snprintf(detail + len, size - len, "; want");
		for (i = 0; i < nwant && len < size; i++)
			len += snprintf(detail + len, size - len, " <%d>\"%s\"", want[i].level,
					want[i].text);
	}
	return ok;
}

void interval_record(struct record *r)
{
	r->level = 1;
	snprintf(r->text, sizeof(r->text), "Tessivo: Interval 10ms, %d jiff%s (%d jiffies/s)",
		 interval_jiffies, interval_jiffies == 1 ? "y" : "ies", opt.hz);
}

/* ---- module load and unload ----------------------------------------------- */

/* Either copy is told the board's wiring, as its owner would tell it. */
int load_module(const char *path, int which)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC), err = 0;
	char params[32] = "";

	if (opt.b_rev1)
		snprintf(params, sizeof(params), "green_gpio=%u", BOARD_GREEN_GPIO_B_REV1);
	mark(MARK_LOAD_BEGIN, which);
	if (fd < 0)
		err = errno;
	else if (syscall(SYS_finit_module, fd, params, 0))
		err = errno;
	mark(MARK_LOAD_END, err);
	if (fd >= 0)
		close(fd);
	return err;
}

int unload_module(const char *name)
{
	int err = 0;

	mark(MARK_UNLOAD_BEGIN, 0);
	if (syscall(SYS_delete_module, name, O_NONBLOCK))
		err = errno;
	mark(MARK_UNLOAD_END, err);
	return err;
}

/* ---- the pins, read through /dev/mem ---------------------------------------- */

static unsigned int fsel_field(const struct board_channel *l)
{
	return (gpio[BCM2835_GPFSEL(l->gpio) / 4] >> BCM2835_GPFSEL_SHIFT(l->gpio)) &
	       BCM2835_GPFSEL_MASK;
}

/* The bits of function select register `reg` that belong to no LED line. */
uint32_t fsel_others(unsigned int reg)
{
	uint32_t keep = ~0u;
	int i;

	for (i = 0; i < 3; i++) {
		unsigned int line = channels[i].gpio;

		if (BCM2835_GPFSEL(line) == reg)
			keep &= ~(BCM2835_GPFSEL_MASK << BCM2835_GPFSEL_SHIFT(line));
	}
	return keep;
}

/* the three lines' bits in GPSET0, GPCLR0 and GPLEV0 */
uint32_t line_bits(void)
{
	return BCM2835_GPIO_BIT(channels[0].gpio) | BCM2835_GPIO_BIT(channels[1].gpio) |
	       BCM2835_GPIO_BIT(channels[2].gpio);
}

/* "17, 27, 22": the lines, red first, as the module's messages list them */
const char *line_list(void)
{
	static char buf[32];

	snprintf(buf, sizeof(buf), "%u, %u, %u", channels[0].gpio, channels[1].gpio,
		 channels[2].gpio);
	return buf;
}

uint32_t levels(void)
{
	return gpio[BCM2835_GPLEV0 / 4] & line_bits();
}

void describe_lines(char *out, size_t size)
{
	uint32_t lev = gpio[BCM2835_GPLEV0 / 4];
	size_t len = 0;
	int i;

	for (i = 0; i < 3; i++) {
		const struct board_channel *l = &channels[i];

		len += snprintf(out + len, len < size ? size - len : 0, "%s%s(%u) fsel %u %s",
				i ? ", " : "", l->name, l->gpio, fsel_field(l),
				lev & (1u << l->gpio) ? "high" : "low");
	}
}

int lines_are_outputs(void)
{
	int i;

	for (i = 0; i < 3; i++)
		if (fsel_field(&channels[i]) != BCM2835_GPFSEL_OUTPUT)
			return 0;
	return 1;
}

int map_registers(void)
{
	int fd = open("/dev/mem", O_RDWR | O_SYNC);

	if (fd < 0)
		return 0;
	gpio = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, BCM2835_GPIO_PHYS);
	systmr = mmap(NULL, PAGE, PROT_READ, MAP_SHARED, fd, BCM2835_SYSTMR_PHYS);
	close(fd);
	return gpio != MAP_FAILED && systmr != MAP_FAILED;
}
