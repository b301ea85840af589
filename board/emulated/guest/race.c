// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The race: unloads and loads against writes of the LEDs' trigger and
 * brightness files and against device-file writers hit by signals.  An
 * LED file write that slips in while its LED is being unregistered can
 * leave a trigger running on the unloaded module's LED; the kernel then
 * crashes, which the judge reads on the console.  Here each writer checks
 * that every call either worked or failed as a vanishing LED or node may
 * make it fail, and that the last unload leaves nothing behind.
 */
#include "board-check.h"

#define LED_WRITERS 2
#define DEV_WRITERS 3
#define WORKERS (LED_WRITERS + DEV_WRITERS)

/* Written to a trigger file; those this kernel lacks are refused (EINVAL). */
static const char *const race_triggers[] = {
	"none", "heartbeat", "cpu", "timer", "oneshot", "transient", "default-on",
};

/* What the workers and the unloader share, in a shared mapping. */
struct race_shared {
	volatile int stop;
	int calls[WORKERS];
	int unexpected[WORKERS];	/* calls that failed as nothing here should */
	char first[WORKERS][160];	/* the first of them */
};

/*
 * An LED writer's files, kept open from one write to the next (and opened
 * again once their LED went), so that its writes come close together.
 */
struct led_files {
	int fd[3][2];	/* by channel: trigger, brightness */
};

static void note_unexpected(struct race_shared *sh, int id, const char *what, int err)
{
	if (!sh->unexpected[id]++)
		snprintf(sh->first[id], sizeof(sh->first[id]), "%s: %s", what, strerror(err));
}

/*
 * An LED file write: the LED may be gone (ENOENT), going (ENODEV) or closed
 * to writes (EBUSY); a trigger this kernel lacks is refused (EINVAL).
 */
static void led_call(struct race_shared *sh, int id, uint32_t *rnd, struct led_files *files)
{
	int ch = check_random(rnd) % 3, brightness = check_random(rnd) % 3 == 0;
	int *fd = &files->fd[ch][brightness];
	char path[96], value[16];

	if (*fd < 0) {
		snprintf(path, sizeof(path), "/sys/class/leds/tessivo:%s:indicator/%s",
			 board_channels[ch].name, brightness ? "brightness" : "trigger");
		*fd = open(path, O_WRONLY);
		if (*fd < 0) {
			if (errno != ENOENT && errno != ENODEV)
				note_unexpected(sh, id, path, errno);
			return;
		}
	}
	if (brightness)
		snprintf(value, sizeof(value), "%u", check_random(rnd) % 3);
	else
		snprintf(value, sizeof(value), "%s",
			 race_triggers[check_random(rnd) % (sizeof(race_triggers) /
							    sizeof(race_triggers[0]))]);
	if (write(*fd, value, strlen(value)) == (ssize_t)strlen(value) || errno == EBUSY ||
	    (errno == EINVAL && !brightness))
		return;
	if (errno != ENODEV)
		note_unexpected(sh, id, brightness ? "brightness" : "trigger", errno);
	close(*fd);
	*fd = -1;
}

static void on_race_signal(int sig)
{
	(void)sig;
}

/*
 * A device-file write, some from a bad pointer (EFAULT), some cut short by
 * the unloader's signals (EINTR); the node may be gone (ENOENT) or its
 * module going (ENXIO, ENODEV).
 */
static void dev_call(struct race_shared *sh, int id, uint32_t *rnd)
{
	static const char *const codes[] = { "000", "212", "120", "021", "222" };
	const char *code = codes[check_random(rnd) % 5];
	int bad = check_random(rnd) % 4 == 0, fd;
	/* an address no process maps */
	const char *volatile nowhere = (const char *)8;
	ssize_t r;

	fd = open(NODE, O_WRONLY);
	if (fd < 0) {
		if (errno != ENOENT && errno != ENXIO && errno != ENODEV)
			note_unexpected(sh, id, "open", errno);
		return;
	}
	r = write(fd, bad ? nowhere : code, 3);
	if (bad ? !(r < 0 && (errno == EFAULT || errno == EINTR)) :
		  !(r == 3 || (r < 0 && errno == EINTR)))
		note_unexpected(sh, id, bad ? "write from a bad pointer" : "write",
				r < 0 ? errno : 0);
	close(fd);
	/* the node closed for a while, so that unloads find it free */
	sleep_us(check_random(rnd) % 2000);
}

static void race_worker(struct race_shared *sh, int id, uint32_t seed)
{
	struct led_files files;
	struct sigaction sa;
	uint32_t rnd = seed * 2654435761u + 7 * id + 3;

	memset(&files, 0xff, sizeof(files));
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_race_signal;	/* no SA_RESTART: a waiting write gets EINTR */
	sigaction(SIGUSR1, &sa, NULL);
	while (!sh->stop) {
		if (id < LED_WRITERS)
			led_call(sh, id, &rnd, &files);
		else
			dev_call(sh, id, &rnd);
		sh->calls[id]++;
	}
	_exit(0);
}

/* The module unloaded, retried while an open file holds it; 0 or the last errno. */
static int unload_retrying(int tries)
{
	int err = EAGAIN;

	while (tries-- > 0 && (err = unload_module("tessivo")) == EAGAIN)
		sleep_us(500);
	return err;
}

static int race_workers_stop(struct race_shared *sh, pid_t *pids)
{
	int i, status, stuck = 0, waited;

	sh->stop = 1;
	for (i = 0; i < WORKERS; i++) {
		for (waited = 0; waited < 500 && !waitpid(pids[i], &status, WNOHANG); waited++)
			sleep_ms(10);
		if (waited == 500) {
			stuck++;
			kill(pids[i], SIGKILL);
			waitpid(pids[i], &status, 0);
		}
	}
	return stuck;
}

void section_race(void)
{
	struct race_shared *sh;
	uint32_t rnd = opt.seed * 2654435761u + 5;
	char detail[512], owner[256], first[192] = "";
	long long end;
	pid_t pids[WORKERS];
	int i, cycles = 0, busy = 0, cycle_errors = 0, loaded, err, stuck, n;
	int led_calls = 0, dev_calls = 0, unexpected = 0;

	mark(MARK_SECTION_BEGIN, SECTION_RACE);
	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED) {
		check(0, "race.calls", "mmap: %s", strerror(errno));
		mark(MARK_SECTION_END, SECTION_RACE);
		return;
	}
	memset(sh, 0, sizeof(*sh));
	loaded = !load_module(opt.module, MODULE_MAIN);
	cycle_errors += !loaded;
	for (i = 0; i < WORKERS; i++) {
		pids[i] = fork();
		if (!pids[i])
			race_worker(sh, i, opt.seed);
	}
	/* a load or an unload every 0 to 10 ms, the writers signalled between */
	end = now_us() + opt.race * 1000000LL;
	while (now_us() < end) {
		sleep_us(check_random(&rnd) % 10000);
		for (i = LED_WRITERS; i < WORKERS; i++)
			if (check_random(&rnd) % 2)
				kill(pids[i], SIGUSR1);
		if (!loaded) {
			err = load_module(opt.module, MODULE_MAIN);
			loaded = !err;
		} else {
			/* while an open file of the node holds the module, again soon */
			for (n = 0; (err = unload_module("tessivo")) == EAGAIN && n < 50; n++)
				sleep_us(200);
			busy += n;
			loaded = !!err;
			cycles += !err;
			if (err == EAGAIN)
				err = 0;
		}
		if (err && !cycle_errors++)
			snprintf(first, sizeof(first), "%s: %s", loaded ? "unload" : "load",
				 strerror(err));
	}
	stuck = race_workers_stop(sh, pids);
	if (loaded && (err = unload_retrying(1000)) && !cycle_errors++)
		snprintf(first, sizeof(first), "last unload: %s", strerror(err));
	for (i = 0; i < WORKERS; i++) {
		*(i < LED_WRITERS ? &led_calls : &dev_calls) += sh->calls[i];
		if (sh->unexpected[i] && !unexpected)
			snprintf(detail, sizeof(detail), "; first: %s", sh->first[i]);
		unexpected += sh->unexpected[i];
	}
	check(!stuck && !unexpected && led_calls > 0 && dev_calls > 0, "race.calls",
	      "seed %u, %d s: %d LED file writes from %d processes, %d device-file writes from %d; %d stuck, %d failed unexpectedly%s",
	      opt.seed, opt.race, led_calls, LED_WRITERS, dev_calls, DEV_WRITERS, stuck,
	      unexpected, unexpected ? detail : "");
	check(cycles > 0 && !cycle_errors, "race.cycles",
	      "%d unloads and loads, %d unload attempts put off by an open node, %d failed%s%s", cycles,
	      busy, cycle_errors, first[0] ? ": " : "", first);
	say("@figure race.cycles cycles=%d", cycles);

	range_owner(owner, sizeof(owner));
	n = gpio_claims(detail, sizeof(detail));
	check(!module_listed("tessivo") && !exists(NODE) && !leds_present() &&
		      !strstr(owner, "tessivo") && n == 0 && levels() == 0,
	      "race.released",
	      "module %s, %s %s, %d LEDs, /proc/iomem \"%s\", %d lines claimed, GPLEV0 %08x",
	      module_listed("tessivo") ? "listed" : "gone", NODE, exists(NODE) ? "present" : "gone",
	      leds_present(), owner, n, levels());
	/* a trigger left on an unloaded LED runs into freed memory about now */
	sleep_ms(1500);
	describe_lines(detail, sizeof(detail));
	check(levels() == 0, "race.lines-stay-low", "1.5 s later: %s", detail);
	munmap(sh, sizeof(*sh));
	mark(MARK_SECTION_END, SECTION_RACE);
}
