// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Guest half of the engine benchmark: runs as a static program in the
 * emulated Pi's initramfs and drives one PWM engine, the module or Linux's
 * pwm-gpio with leds-pwm, through the colours the figures need.  What the
 * kernel counts (softirqs, interrupts, timer events, idle time) and what a
 * busy loop loses it prints as "@bench" lines; what the lines do it leaves
 * to the host, which reads the GPIO write trace at the markers this program
 * writes before each colour and around each load.
 *
 *   engine_bench --subject module --module KO | --subject peer --leds R,G,B
 *                [--seconds S] [--pairs N] [--busy-ms MS] [--idle-pairs N]
 *                [--reps N] [--flood-ms MS]
 *
 * Under a fixed -icount the guest's time counts instructions, so what the
 * engine costs shows as time a fixed busy loop takes longer, and idle
 * stretches cost no host time.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bcm2835_gpio.h"
#include "bench_markers.h"

#define NODE "/dev/tessivo"
#define TRACEFS "/sys/kernel/tracing"
#define PAGE 4096
/* after a load, an unload or a colour: the deferred work of a load or an
 * unload (freeing, RCU) must not land in a window */
#define SETTLE_MS 1000
#define FLOOD_PORT 5001

static struct {
	int peer;		/* Linux's pwm-gpio with leds-pwm, else the module */
	const char *module;
	char leds[3][64];	/* the peer's LED labels, red first */
	int seconds;		/* window of the counts and of idle time */
	int pairs;		/* busy-loop pairs per colour */
	int busy_ms;		/* one busy loop's length on the idle machine */
	int idle_pairs;		/* pairs of quiet windows per colour */
	int reps;		/* writes per measured change */
	int flood_ms;
} opt = { .seconds = 5, .pairs = 6, .busy_ms = 3000, .idle_pairs = 3, .reps = 10,
	    .flood_ms = 10000 };

/* the colours whose cost is measured */
static const char *const measured[] = { "000", "222", "111", "210" };
#define MEASURED (int)(sizeof(measured) / sizeof(measured[0]))

static volatile uint32_t *gpio, *systmr;
static int loaded;	/* the module is in */
static unsigned long long busy_rounds;
static uint32_t rnd_state = 2463534242u;

/* A console line; stdout is line-buffered, so that each goes out whole
 * and kernel output cannot split it. */
static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	putchar('\n');
}

static void mark(int kind, int arg)
{
	(void)systmr[BCM2835_SYSTMR_CLO / 4];	/* timestamps the marker */
	gpio[BCM2835_GPLEV0 / 4] = BOARD_MARK(kind, arg);
}

static long long now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void sleep_ms(long ms)
{
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };

	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

/* xorshift32: the same pauses on every run */
static uint32_t next_random(void)
{
	uint32_t x = rnd_state;

	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	rnd_state = x;
	return x;
}

/* 200 to 240 ms, so that writes fall anywhere in a period */
static void pause_random(void)
{
	sleep_ms(200 + next_random() % 41);
}

static int write_text(const char *path, const char *text, size_t len)
{
	int fd = open(path, O_WRONLY | O_TRUNC), ok;

	if (fd < 0)
		return 0;
	ok = write(fd, text, len) == (ssize_t)len;
	close(fd);
	return ok;
}

static size_t read_text(const char *path, char *buf, size_t size)
{
	FILE *f = fopen(path, "r");
	size_t len = f ? fread(buf, 1, size - 1, f) : 0;

	buf[len] = 0;
	if (f)
		fclose(f);
	return len;
}

static void fail(const char *what)
{
	say("@bench error %s: %s", what, strerror(errno));
	exit(1);
}

/* ---- the subject: the module, or the peer's three LEDs ------------------------ */

static void module_in(void)
{
	int fd;

	if (opt.peer || loaded)
		return;
	fd = open(opt.module, O_RDONLY | O_CLOEXEC);
	if (fd < 0 || syscall(SYS_finit_module, fd, "", 0))
		fail("load the module");
	close(fd);
	loaded = 1;
}

static void module_out(void)
{
	if (opt.peer || !loaded)
		return;
	if (syscall(SYS_delete_module, "tessivo", O_NONBLOCK))
		fail("unload the module");
	loaded = 0;
}

static int code_arg(const char *code)
{
	return BOARD_CODE_ARG(code[0] - '0', code[1] - '0', code[2] - '0');
}

/* The marker first: the host measures from it. */
static void set_colour(const char *code, int purpose)
{
	int i;

	mark(MARK_BENCH_WRITE, BENCH_WRITE_ARG(purpose, code_arg(code)));
	if (!opt.peer) {
		if (!write_text(NODE, code, 3))
			fail("write " NODE);
		return;
	}
	for (i = 0; i < 3; i++) {
		char path[128];

		snprintf(path, sizeof(path), "/sys/class/leds/%s/brightness", opt.leds[i]);
		if (!write_text(path, &code[i], 1))
			fail("write an LED's brightness");
	}
}

/* On: the module loaded showing `code`, or the peer showing it; off: the
 * module unloaded, or the peer dark. */
static void engine_on(const char *code)
{
	module_in();
	set_colour(code, BENCH_SET);
}

static void engine_off(void)
{
	if (opt.peer)
		set_colour("000", BENCH_SET);
	else
		module_out();
}

/* ---- timer expiries --------------------------------------------------------- */

/* the CPU's count on the line of /proc/softirqs named `name` */
static unsigned long long softirq_count(const char *text, const char *name)
{
	const char *at = strstr(text, name);

	return at ? strtoull(at + strlen(name), NULL, 10) : 0;
}

struct counts {
	unsigned long long timer, hrtimer, irqs, timer_irqs;
};

static void take_counts(struct counts *c)
{
	static char buf[16384];
	char *line, *save;

	if (!read_text("/proc/softirqs", buf, sizeof(buf)))
		fail("read /proc/softirqs");
	c->timer = softirq_count(buf, "TIMER:");
	c->hrtimer = softirq_count(buf, "HRTIMER:");
	if (!read_text("/proc/interrupts", buf, sizeof(buf)))
		fail("read /proc/interrupts");
	c->irqs = c->timer_irqs = 0;
	for (line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
		char *colon = strchr(line, ':'), *end;
		unsigned long long n;

		if (!colon)
			continue;
		n = strtoull(colon + 1, &end, 10);
		if (end == colon + 1)
			continue;
		c->irqs += n;
		if (strstr(end, "timer"))
			c->timer_irqs += n;
	}
}

static void tracing(int on)
{
	static const char *const files[] = {
		TRACEFS "/events/timer/timer_expire_entry/enable",
		TRACEFS "/events/timer/hrtimer_expire_entry/enable",
		TRACEFS "/tracing_on",
	};
	size_t i;

	for (i = 0; i < sizeof(files) / sizeof(files[0]); i++)
		if (!write_text(files[i], on ? "1" : "0", 1))
			fail("switch the timer events");
}

/* A timer event's function, as the trace prints it ("f [module]"). */
struct fn_count {
	char name[64];
	unsigned long long n;
};

/* Counts the timer expiries in the trace buffer by function; the engine's
 * are the module's own functions, or pwm-gpio's timer. */
static void count_events(const char *code, const char *state, int seconds)
{
	static struct fn_count fns[64];
	static char buf[8192];
	int nfns = 0, i, fd = open(TRACEFS "/trace", O_RDONLY);
	unsigned long long events = 0, engine = 0;
	size_t have = 0;
	ssize_t n;

	if (fd < 0)
		fail("open the trace");
	memset(fns, 0, sizeof(fns));
	while ((n = read(fd, buf + have, sizeof(buf) - 1 - have)) > 0) {
		char *line = buf, *nl;

		have += n;
		buf[have] = 0;
		while ((nl = strchr(line, '\n'))) {
			char *f = strstr(line, "function="), *end;

			*nl = 0;
			end = f ? strstr(f, " now=") : NULL;
			if (end) {
				size_t len = end - (f + 9);

				if (len >= sizeof(fns[0].name))
					len = sizeof(fns[0].name) - 1;
				for (i = 0; i < nfns; i++)
					if (!strncmp(fns[i].name, f + 9, len) && !fns[i].name[len])
						break;
				if (i == nfns && nfns < 64) {
					memcpy(fns[i].name, f + 9, len);
					fns[i].name[len] = 0;
					nfns++;
				}
				if (i < nfns)
					fns[i].n++;
				events++;
			}
			line = nl + 1;
		}
		have -= line - buf;
		memmove(buf, line, have);
	}
	close(fd);
	for (i = 0; i < nfns; i++) {
		if (strstr(fns[i].name, "[tessivo]") || !strcmp(fns[i].name, "pwm_gpio_timer"))
			engine += fns[i].n;
		say("@bench expiry-fn %s %s %llu %s", code, state, fns[i].n, fns[i].name);
	}
	say("@bench expiry-events %s %s seconds=%d events=%llu engine=%llu", code, state, seconds,
	    events, engine);
}

/* One window, first of the kernel's counters, then of the trace's timer
 * events (which cost the guest time of their own). */
static void expiries(const char *code, const char *state)
{
	struct counts a, b;

	sleep_ms(SETTLE_MS);
	take_counts(&a);
	sleep_ms(opt.seconds * 1000L);
	take_counts(&b);
	say("@bench expiries %s %s seconds=%d timer_softirq=%llu hrtimer_softirq=%llu irqs=%llu timer_irqs=%llu",
	    code, state, opt.seconds, b.timer - a.timer, b.hrtimer - a.hrtimer, b.irqs - a.irqs,
	    b.timer_irqs - a.timer_irqs);
	if (!write_text(TRACEFS "/trace", "", 0))
		fail("clear the trace");
	tracing(1);
	sleep_ms(opt.seconds * 1000L);
	tracing(0);
	count_events(code, state, opt.seconds);
}

/*
 * `pairs` measurements of each colour with the engine on and off, the order
 * alternating; the host pairs the n-th on with the n-th off.
 */
static void in_pairs(int pairs, void (*measure)(const char *code, const char *state))
{
	int c, p, k;

	for (c = 0; c < MEASURED; c++) {
		for (p = 0; p < pairs; p++) {
			for (k = 0; k < 2; k++) {
				int on = (k == 0) == (p % 2 == 0);

				if (on)
					engine_on(measured[c]);
				else
					engine_off();
				measure(measured[c], on ? "on" : "off");
			}
		}
	}
	engine_off();
}

/* ---- CPU share -------------------------------------------------------------- */

static unsigned long long spin(unsigned long long rounds)
{
	volatile unsigned int sink = 0;
	unsigned long long r;
	long long t = now_ns();
	int i;

	for (r = 0; r < rounds; r++)
		for (i = 0; i < 1000; i++)
			sink += i;
	return (unsigned long long)(now_ns() - t);
}

/* Rounds for about `ms` of the idle machine's time. */
static void calibrate(int ms)
{
	unsigned long long t = spin(1000);

	busy_rounds = 1000ULL * ms * 1000000ULL / (t ? t : 1);
	if (!busy_rounds)
		busy_rounds = 1;
}

/* The same busy loop, on or off. */
static void busy(const char *code, const char *state)
{
	sleep_ms(SETTLE_MS);
	say("@bench busy %s %s ns=%llu", code, state, spin(busy_rounds));
}

/* cpu0's idle_sleeptime, in ns; 0 on a kernel that keeps none */
static unsigned long long idle_sleeptime(void)
{
	static char buf[65536];
	const char *at;

	if (!read_text("/proc/timer_list", buf, sizeof(buf)))
		fail("read /proc/timer_list");
	/* "  .idle_sleeptime : N nsecs" */
	at = strstr(buf, ".idle_sleeptime");
	at = at ? strchr(at, ':') : NULL;
	return at ? strtoull(at + 1, NULL, 10) : 0;
}

/* The share of a quiet while the CPU was not idle. */
static void idle(const char *code, const char *state)
{
	unsigned long long i0, i1;
	long long t0, t1;

	sleep_ms(SETTLE_MS);
	t0 = now_ns();
	i0 = idle_sleeptime();
	sleep_ms(opt.seconds * 1000L);
	i1 = idle_sleeptime();
	t1 = now_ns();
	say("@bench idle %s %s wall_ns=%lld idle_ns=%llu", code, state, t1 - t0, i1 - i0);
}

/* ---- the lines: under a network load, write to light, glitches ------------------ */

static void loopback_up(void)
{
	struct ifreq ifr;
	int s = socket(AF_INET, SOCK_DGRAM, 0);

	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr))
		fail("read the loopback's flags");
	ifr.ifr_flags |= IFF_UP;
	if (ioctl(s, SIOCSIFFLAGS, &ifr))
		fail("bring the loopback up");
	close(s);
}

static void set_rr(pid_t pid, int prio)
{
	struct sched_param sp = { .sched_priority = prio };

	if (sched_setscheduler(pid, prio ? SCHED_RR : SCHED_OTHER, &sp))
		fail("sched_setscheduler");
}

/* A child of the load, at SCHED_RR under BENCH_FLOOD_RR, that never returns. */
static pid_t load_child(int load)
{
	pid_t pid = fork();

	if (pid < 0)
		fail("fork");
	if (!pid && load == BENCH_FLOOD_RR)
		set_rr(0, 1);
	return pid;
}

/* A busy loop beside 1400-byte datagrams to a bound socket nobody reads:
 * the receive path runs in the network softirq. */
static void flood(int load)
{
	struct sockaddr_in to = { .sin_family = AF_INET, .sin_port = htons(FLOOD_PORT),
				  .sin_addr.s_addr = htonl(INADDR_LOOPBACK) };
	int rx = socket(AF_INET, SOCK_DGRAM, 0), status;
	pid_t sender, spinner;

	if (rx < 0 || bind(rx, (struct sockaddr *)&to, sizeof(to)))
		fail("bind the flood's receiver");
	sender = load_child(load);
	if (!sender) {
		static char datagram[1400];
		int tx = socket(AF_INET, SOCK_DGRAM, 0);

		for (;;)
			sendto(tx, datagram, sizeof(datagram), 0, (struct sockaddr *)&to,
			       sizeof(to));
	}
	spinner = load_child(load);
	if (!spinner)
		for (;;)
			spin(1000);
	if (load == BENCH_FLOOD_RR)
		set_rr(0, 2);	/* above the load, so that the window ends on time */
	sleep_ms(100);
	mark(MARK_BENCH_FLOOD_BEGIN, load);
	sleep_ms(opt.flood_ms);
	mark(MARK_BENCH_FLOOD_END, load);
	kill(sender, SIGKILL);
	kill(spinner, SIGKILL);
	waitpid(sender, &status, 0);
	waitpid(spinner, &status, 0);
	if (load == BENCH_FLOOD_RR)
		set_rr(0, 0);
	close(rx);
}

/* the changes write to light is measured on: from rest, and while running */
static const char *const changes[][2] = {
	{ "000", "222" }, { "000", "111" }, { "100", "011" }, { "011", "100" },
};

static void section_lines(void)
{
	int r, i;

	engine_on("111");
	sleep_ms(SETTLE_MS);
	flood(BENCH_FLOOD);
	flood(BENCH_FLOOD_RR);
	for (r = 0; r < opt.reps; r++) {
		for (i = 0; i < (int)(sizeof(changes) / sizeof(changes[0])); i++) {
			set_colour(changes[i][0], BENCH_SET);
			pause_random();
			set_colour(changes[i][1], BENCH_LATENCY);
			pause_random();
		}
	}
	for (r = 0; r < opt.reps; r++) {
		set_colour("020", BENCH_SET);
		pause_random();
		set_colour("010", BENCH_GLITCH);
		pause_random();
	}
	set_colour("000", BENCH_SET);
	engine_off();
}

/* ---- the program --------------------------------------------------------------- */

static int parse_args(int argc, char **argv)
{
	int i;

	for (i = 1; i + 1 < argc; i += 2) {
		const char *k = argv[i], *v = argv[i + 1];

		if (!strcmp(k, "--subject") && (!strcmp(v, "module") || !strcmp(v, "peer")))
			opt.peer = !strcmp(v, "peer");
		else if (!strcmp(k, "--module"))
			opt.module = v;
		else if (!strcmp(k, "--leds") &&
			 sscanf(v, "%63[^,],%63[^,],%63s", opt.leds[0], opt.leds[1], opt.leds[2]) == 3)
			;
		else if (!strcmp(k, "--seconds"))
			opt.seconds = atoi(v);
		else if (!strcmp(k, "--pairs"))
			opt.pairs = atoi(v);
		else if (!strcmp(k, "--busy-ms"))
			opt.busy_ms = atoi(v);
		else if (!strcmp(k, "--idle-pairs"))
			opt.idle_pairs = atoi(v);
		else if (!strcmp(k, "--reps"))
			opt.reps = atoi(v);
		else if (!strcmp(k, "--flood-ms"))
			opt.flood_ms = atoi(v);
		else
			return 0;
	}
	return i == argc && (opt.peer ? opt.leds[2][0] != 0 : opt.module != NULL) &&
	       opt.seconds > 0 && opt.pairs > 0 && opt.busy_ms > 0 && opt.idle_pairs > 0 && opt.reps > 0 &&
	       opt.flood_ms > 0;
}

static void map_registers(void)
{
	int fd = open("/dev/mem", O_RDWR | O_SYNC);

	if (fd < 0)
		fail("open /dev/mem (iomem=relaxed?)");
	gpio = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, BCM2835_GPIO_PHYS);
	systmr = mmap(NULL, PAGE, PROT_READ, MAP_SHARED, fd, BCM2835_SYSTMR_PHYS);
	if (gpio == MAP_FAILED || systmr == MAP_FAILED)
		fail("map the GPIO and timer registers");
	close(fd);
}

int main(int argc, char **argv)
{
	if (!parse_args(argc, argv)) {
		setvbuf(stdout, NULL, _IOLBF, 0);
		say("@bench error usage: engine_bench --subject module --module KO | --subject peer --leds R,G,B [--seconds S] [--pairs N] [--busy-ms MS] [--idle-pairs N] [--reps N] [--flood-ms MS]");
		return 2;
	}
	setvbuf(stdout, NULL, _IOLBF, 0);
	map_registers();
	loopback_up();
	say("@bench subject %s", opt.peer ? "peer" : "module");
	/* the peer starts dark; the module is not in yet */
	engine_off();
	calibrate(opt.busy_ms);
	in_pairs(opt.idle_pairs, expiries);
	in_pairs(opt.pairs, busy);
	in_pairs(opt.idle_pairs, idle);
	section_lines();
	say("@bench done");
	return 0;
}
