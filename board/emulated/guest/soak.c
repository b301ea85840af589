// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The soak: writers of random bytes at random lengths and positions, with
 * unloads and loads between them, then the PWM engine's share of the CPU.
 * Each write leaves a marker before it and one after it that carries the
 * levels it asks for, so that the judge can tell which requests any period
 * may show.
 */
#include "board-check.h"

#define WRITERS 4

/* What the writers and the cycling parent share, in a shared mapping. */
struct soak_shared {
	pthread_rwlock_t cycling;	/* writers read-lock, an unload write-locks */
	volatile int stop;
	int writes[WRITERS], short_writes[WRITERS], open_errors[WRITERS];
};

/* The level a byte asks for: its digit, clamped to 0..2. */
static unsigned int level_of(unsigned char b)
{
	return b <= '0' ? 0 : b == '1' ? 1 : 2;
}

static void soak_writer(struct soak_shared *sh, int id, uint32_t seed)
{
	uint32_t rnd = seed * 2654435761u + id + 1;

	while (!sh->stop) {
		unsigned char buf[8];
		unsigned int len = check_random(&rnd) % 7, pos = check_random(&rnd) % 5, i, effect = 0;
		int at_file_pos = check_random(&rnd) % 2, fd;
		ssize_t r;

		if (at_file_pos)
			pos = 0;	/* a fresh open starts at red */
		for (i = 0; i < len; i++) {
			uint32_t x = check_random(&rnd);

			buf[i] = x & 0x100 ? "012"[x % 3] : (unsigned char)x;
			if (pos + i < 3)
				effect |= (level_of(buf[i]) + 1) << (2 * (pos + i));
		}
		pthread_rwlock_rdlock(&sh->cycling);
		fd = open(NODE, O_WRONLY);
		if (fd < 0) {
			sh->open_errors[id]++;
		} else {
			mark(MARK_SOAK_WRITE, id);
			r = at_file_pos ? write(fd, buf, len) : pwrite(fd, buf, len, pos);
			mark(MARK_SOAK_DONE, BOARD_SOAK_DONE_ARG(id, effect, r == (ssize_t)len));
			close(fd);
			sh->writes[id]++;
			sh->short_writes[id] += r != (ssize_t)len;
		}
		pthread_rwlock_unlock(&sh->cycling);
		sleep_us(check_random(&rnd) % (8 * period_us));
	}
	_exit(0);
}

/* System plus softirq, idle plus iowait, and all of the CPU's time so far, in USER_HZ ticks. */
struct cpu_time {
	unsigned long long kernel, idle, all;
};

static int cpu_ticks(struct cpu_time *t)
{
	unsigned long long v[8];
	char buf[512];
	int i;

	if (read_file("/proc/stat", buf, sizeof(buf)) <= 0 ||
	    sscanf(buf, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
		   &v[4], &v[5], &v[6], &v[7]) != 8)
		return 0;
	t->all = 0;
	for (i = 0; i < 8; i++)
		t->all += v[i];
	t->kernel = v[2] + v[6];
	t->idle = v[3] + v[4];
	return 1;
}

/*
 * Over a while, as shares of all the CPU's time: system plus softirq
 * (sampled at the tick), and everything but idle (measured as the idle
 * loop's sleep), which also sees work shorter than a tick.
 */
static int cpu_share(int seconds, double *kernel, double *busy, unsigned long long *ticks)
{
	struct cpu_time a, b;

	if (!cpu_ticks(&a))
		return 0;
	sleep_us(seconds * 1000000L);
	if (!cpu_ticks(&b) || b.all == a.all)
		return 0;
	*ticks = b.all - a.all;
	*kernel = 100.0 * (double)(b.kernel - a.kernel) / (double)*ticks;
	*busy = 100.0 - 100.0 * (double)(b.idle - a.idle) / (double)*ticks;
	return 1;
}

/*
 * Rounds of a busy loop in `seconds` of guest time.  Under a fixed -icount
 * guest time is instructions, so what interrupts and softirqs take shows
 * exactly as rounds the loop did not make.
 */
static unsigned long long spin(int seconds)
{
	long long end = now_us() + seconds * 1000000LL;
	unsigned long long rounds = 0;
	volatile unsigned int sink = 0;
	int i;

	while (now_us() < end) {
		for (i = 0; i < 1000; i++)
			sink += i;
		rounds++;
	}
	return rounds;
}

static void measure_engine(void)
{
	unsigned long long lt = 0, ut = 0, lr, ur;
	double lk = 0, lb = 0, uk = 0, ub = 0, stolen;
	int ok;

	ok = !load_module(opt.module, MODULE_MAIN) && set_colour("111");
	ok = ok && cpu_share(10, &lk, &lb, &lt);
	lr = spin(2);
	ok = !unload_module("tessivo") && ok;
	ok = ok && cpu_share(10, &uk, &ub, &ut);
	ur = spin(2);
	stolen = ur ? 100.0 * ((double)ur - (double)lr) / (double)ur : 100.0;
	/* well above the goal of 0.1 %, but a busy engine could not pass it */
	check(ok && ur && lk - uk <= 1.0 && lb - ub <= 1.0 && stolen <= 1.0, "soak.pwm-cpu",
	      "over 10 s loaded showing \"111\" and 10 s unloaded (%llu and %llu ticks): system+softirq %.2f %% and %.2f %%, not idle %.2f %% and %.2f %%; a busy loop made %llu and %llu rounds in 2 s: the PWM engine takes %.2f %% (system+softirq), %.2f %% (not idle), %.3f %% (from the busy loop) of the emulated CPU (goal 0.1 %%, one tick is 0.1 %%)",
	      lt, ut, lk, uk, lb, ub, lr, ur, lk - uk, lb - ub, stolen);
	say("@figure soak.pwm-cpu pwm_cpu_percent=%.3f", stolen);
}

void section_soak(void)
{
	struct soak_shared *sh;
	pthread_rwlockattr_t attr;
	uint32_t rnd = opt.seed * 2654435761u + 99;
	long long end;
	pid_t pids[WRITERS];
	int i, cycles = 0, cycle_errors = 0, writes = 0, shorts = 0, open_errors = 0, status;

	mark(MARK_SECTION_BEGIN, SECTION_SOAK);
	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED) {
		check(0, "soak.writes", "mmap: %s", strerror(errno));
		mark(MARK_SECTION_END, SECTION_SOAK);
		return;
	}
	memset(sh, 0, sizeof(*sh));
	pthread_rwlockattr_init(&attr);
	pthread_rwlockattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
	pthread_rwlock_init(&sh->cycling, &attr);

	if (load_module(opt.module, MODULE_MAIN))
		cycle_errors++;
	end = now_us() + opt.soak * 1000000LL;
	for (i = 0; i < WRITERS; i++) {
		pids[i] = fork();
		if (!pids[i])
			soak_writer(sh, i, opt.seed);
	}
	/* an unload and a load every 1 to 5 s, a few periods apart */
	while (now_us() < end) {
		long long gap = 1000000 + check_random(&rnd) % 4000000;

		sleep_us(gap < end - now_us() ? gap : end - now_us());
		if (now_us() >= end)
			break;
		pthread_rwlock_wrlock(&sh->cycling);
		cycle_errors += unload_module("tessivo") != 0;
		sleep_us(period_us + check_random(&rnd) % (4 * period_us));
		cycle_errors += load_module(opt.module, MODULE_MAIN) != 0;
		pthread_rwlock_unlock(&sh->cycling);
		cycles++;
	}
	sh->stop = 1;
	for (i = 0; i < WRITERS; i++) {
		waitpid(pids[i], &status, 0);
		writes += sh->writes[i];
		shorts += sh->short_writes[i];
		open_errors += sh->open_errors[i];
	}
	cycle_errors += unload_module("tessivo") != 0;
	check(writes > 0 && !shorts && !open_errors, "soak.writes",
	      "seed %u, %d s: %d writes from %d processes, %d short, %d opens failed", opt.seed,
	      opt.soak, writes, WRITERS, shorts, open_errors);
	say("@figure soak.writes writes=%d", writes);
	check(!cycle_errors, "soak.cycles", "%d unload/load cycles between the writes, %d failed",
	      cycles, cycle_errors);
	measure_engine();
	munmap(sh, sizeof(*sh));
	mark(MARK_SECTION_END, SECTION_SOAK);
}
