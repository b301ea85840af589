// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * On a kernel built with its checkers: fault injection walks, each failing
 * the first, then the second, ... allocation of one call, until the call
 * meets no injected fault.  Every load either loads fully or is refused
 * leaving nothing behind; an unload always unloads; an open and write of
 * the node and a trigger write either work or fail, and the module goes
 * on working.  Last, kmemleak's list after the last unload.
 */
#include "board-check.h"

#define FAIL_NTH "/proc/thread-self/fail-nth"
#define KMEMLEAK "/sys/kernel/debug/kmemleak"
#define RED_TRIGGER "/sys/class/leds/tessivo:red:indicator/trigger"

/* more than any call here has allocations */
#define MAX_STEPS 3000

/*
 * fail-nth fails allocations that may sleep or that come from high memory
 * only once failslab and fail_page_alloc are told not to spare them.
 */
static const struct {
	const char *path, *value;
} fault_knobs[] = {
	{ "/sys/kernel/debug/failslab/ignore-gfp-wait", "N" },
	{ "/sys/kernel/debug/failslab/verbose", "0" },
	{ "/sys/kernel/debug/fail_page_alloc/ignore-gfp-wait", "N" },
	{ "/sys/kernel/debug/fail_page_alloc/ignore-gfp-highmem", "N" },
	{ "/sys/kernel/debug/fail_page_alloc/min-order", "0" },
	{ "/sys/kernel/debug/fail_page_alloc/verbose", "0" },
};

static int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY), ok;

	if (fd < 0)
		return 0;
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok;
}

/* One walk: the steps taken, and the first one that went wrong. */
struct walk {
	const char *name;
	int fd;		/* FAIL_NTH of this thread */
	int steps, injected, refused;
	char first[384];
};

static void arm(struct walk *w, int n)
{
	char buf[16];

	snprintf(buf, sizeof(buf), "%d", n);
	if (pwrite(w->fd, buf, strlen(buf), 0) < 0)
		say("@fatal %s: %s", FAIL_NTH, strerror(errno));
}

/* Disarms; whether the armed fault was injected (the count ran out). */
static int disarm(struct walk *w)
{
	char buf[16] = "";
	ssize_t n = pread(w->fd, buf, sizeof(buf) - 1, 0);

	if (pwrite(w->fd, "0", 1, 0) < 0 || n <= 0)
		return 0;
	buf[n] = 0;
	return atoi(buf) == 0;
}

static void wrong(struct walk *w, int step, const char *what, const char *detail)
{
	if (!w->first[0])
		snprintf(w->first, sizeof(w->first), "step %d: %s: %.300s", step, what, detail);
}

/* Everything a load makes is there. */
static int loaded_fully(char *detail, size_t size)
{
	char owner[256], code[8], claims[512];
	int n = gpio_claims(claims, sizeof(claims)), r = read_code(code);

	range_owner(owner, sizeof(owner));
	snprintf(detail, size, "module %s, %s %s reading \"%s\", class %s, %d LEDs, iomem \"%s\", %d lines claimed",
		 module_listed("tessivo") ? "listed" : "missing", NODE,
		 exists(NODE) ? "present" : "missing", r == 3 ? code : "",
		 exists("/sys/class/tessivo/tessivo") ? "present" : "missing", leds_present(), owner,
		 n);
	return module_listed("tessivo") && r == 3 && !strcmp(code, "000") &&
	       exists("/sys/class/tessivo/tessivo") && leds_present() == 3 &&
	       strstr(owner, opt.owner) && n == (opt.gpio_claim ? 3 : 0) && lines_are_outputs();
}

/* Nothing a load makes is left. */
static int left_nothing(char *detail, size_t size)
{
	char owner[256], claims[512];
	int n = gpio_claims(claims, sizeof(claims));

	range_owner(owner, sizeof(owner));
	snprintf(detail, size, "module %s, %s %s, class %s, %d LEDs, /proc/devices %s, iomem \"%s\", %d lines claimed, GPLEV0 %08x",
		 module_listed("tessivo") ? "listed" : "gone", NODE,
		 exists(NODE) ? "present" : "gone",
		 exists("/sys/class/tessivo") ? "present" : "gone", leds_present(),
		 chrdev_major("tessivo") < 0 ? "clear" : "has tessivo", owner, n, levels());
	return !module_listed("tessivo") && !exists(NODE) && !exists("/sys/class/tessivo") &&
	       !leds_present() && chrdev_major("tessivo") < 0 && !strstr(owner, "tessivo") &&
	       !n && !levels();
}

/* Each step loads under one fault: loaded fully, or refused leaving nothing. */
static int walk_load(struct walk *w)
{
	char detail[512];
	int n, err, injected;

	for (n = 1; n <= MAX_STEPS; n++) {
		w->steps = n;
		arm(w, n);
		err = load_module(opt.module, MODULE_MAIN);
		injected = disarm(w);
		w->injected += injected;
		if (err) {
			w->refused++;
			if (!injected)
				wrong(w, n, "refused with no fault injected", strerror(err));
			if (!left_nothing(detail, sizeof(detail)))
				wrong(w, n, "refused, leaving", detail);
			if (!injected || module_listed("tessivo"))
				return 0;
			continue;
		}
		if (!loaded_fully(detail, sizeof(detail)))
			wrong(w, n, "loaded, but", detail);
		err = unload_module("tessivo");
		if (err) {
			wrong(w, n, "unload after it", strerror(err));
			return 0;
		}
		if (!injected)
			return 1;	/* the load met no fault: every one was tried */
	}
	wrong(w, n, "still faults", "more steps than any load takes");
	return 0;
}

/* Each step unloads under one fault: the unload always completes. */
static int walk_unload(struct walk *w)
{
	char detail[512];
	int n, err, injected;

	for (n = 1; n <= MAX_STEPS; n++) {
		w->steps = n;
		err = load_module(opt.module, MODULE_MAIN);
		if (err) {
			wrong(w, n, "load before it", strerror(err));
			return 0;
		}
		arm(w, n);
		err = unload_module("tessivo");
		injected = disarm(w);
		w->injected += injected;
		if (err) {
			wrong(w, n, "unload", strerror(err));
			return 0;
		}
		if (!left_nothing(detail, sizeof(detail)))
			wrong(w, n, "unloaded, leaving", detail);
		if (!injected)
			return 1;
	}
	wrong(w, n, "still faults", "more steps than any unload takes");
	return 0;
}

/*
 * One call under each fault in turn, the module loaded; after each the
 * node must still read a code the call could have left.
 */
static int walk_call(struct walk *w, int (*call)(void), const char *after)
{
	char code[8] = "";
	int n, injected, r;

	for (n = 1; n <= MAX_STEPS; n++) {
		w->steps = n;
		if (!set_colour("000")) {
			wrong(w, n, "before it", "\"000\" could not be set");
			return 0;
		}
		arm(w, n);
		r = call();
		injected = disarm(w);
		w->injected += injected;
		w->refused += r < 0;
		read_code(code);
		/* what the call asked for, or, when it failed, maybe nothing */
		if (strcmp(code, after) && (r == 0 || strcmp(code, "000")))
			wrong(w, n, r ? "failed, and the node reads" : "the node reads", code);
		if (r < 0 && !injected)
			wrong(w, n, "failed with no fault injected", strerror(-r));
		if (!injected)
			return !w->first[0];
	}
	wrong(w, n, "still faults", "more steps than the call takes");
	return 0;
}

/* open, write "120", close */
static int node_write(void)
{
	int fd = open(NODE, O_WRONLY), r;

	if (fd < 0)
		return -errno;
	r = write(fd, "120", 3) == 3 ? 0 : -(errno ? errno : EIO);
	close(fd);
	return r;
}

/* heartbeat on red, its brightness then what the node reads */
static int trigger_write(void)
{
	int r = write_text(RED_TRIGGER, "heartbeat") ? 0 : -errno;

	write_text(RED_TRIGGER, "none");
	/* a trigger that stayed would overwrite the colour */
	return set_colour("120") ? r : -EIO;
}

static void report_walk(struct walk *w, int ok, const char *what)
{
	check(ok && !w->first[0], w->name,
	      "%s: %d steps, %d with a fault injected, %d of them refused%s%s", what, w->steps,
	      w->injected, w->refused, w->first[0] ? "; first wrong " : "", w->first);
	/* "load_steps" for "faults.load" */
	say("@figure %s %s_steps=%d", w->name, strchr(w->name, '.') + 1, w->steps);
}

void checkers_prepare(void)
{
	size_t i;
	int ok = 1;

	for (i = 0; i < sizeof(fault_knobs) / sizeof(fault_knobs[0]); i++)
		ok = write_text(fault_knobs[i].path, fault_knobs[i].value) && ok;
	/* what the boot left is not ours: only what is unreferenced later counts */
	ok = write_text(KMEMLEAK, "scan") && write_text(KMEMLEAK, "clear") && ok;
	check(ok, "checkers.ready", "fault injection told to fail any allocation; kmemleak %s",
	      exists(KMEMLEAK) ? "cleared" : "missing");
}

void section_faults(void)
{
	struct walk w = { 0 };
	int ok;

	mark(MARK_SECTION_BEGIN, SECTION_FAULTS);
	w.fd = open(FAIL_NTH, O_RDWR);
	if (w.fd < 0) {
		check(0, "faults.load", "%s: %s", FAIL_NTH, strerror(errno));
		mark(MARK_SECTION_END, SECTION_FAULTS);
		return;
	}
	w.name = "faults.load";
	report_walk(&w, walk_load(&w), "each load's allocations failed in turn");

	memset(w.first, 0, sizeof(w.first));
	w.steps = w.injected = w.refused = 0;
	w.name = "faults.unload";
	report_walk(&w, walk_unload(&w), "each unload's allocations failed in turn");

	ok = !load_module(opt.module, MODULE_MAIN);
	memset(w.first, 0, sizeof(w.first));
	w.steps = w.injected = w.refused = 0;
	w.name = "faults.write";
	report_walk(&w, ok && walk_call(&w, node_write, "120"),
		    "each allocation of an open and write of the node failed in turn");

	memset(w.first, 0, sizeof(w.first));
	w.steps = w.injected = w.refused = 0;
	w.name = "faults.trigger";
	report_walk(&w, ok && walk_call(&w, trigger_write, "120"),
		    "each allocation of a heartbeat trigger on red failed in turn");
	ok = !unload_module("tessivo") && ok;
	check(ok, "faults.last-cycle", "a load and an unload without faults: %s",
	      ok ? "both worked" : "failed");
	close(w.fd);
	mark(MARK_SECTION_END, SECTION_FAULTS);
}

/*
 * After the last unload: kmemleak scans (twice, so that an object freshly
 * unreferenced is old enough to be told), and lists nothing.  What it lists
 * goes to the console for the judge and the reader.
 */
void check_leaks(void)
{
	static char list[16384];
	int n = 0, len;
	char *p;

	sleep_ms(6000);
	write_text(KMEMLEAK, "scan");
	write_text(KMEMLEAK, "scan");
	len = read_file(KMEMLEAK, list, sizeof(list));
	for (p = list; (p = strstr(p, "unreferenced object")); p++)
		n++;
	if (n)
		say("@kmemleak-begin\n%s\n@kmemleak-end", list);
	check(len >= 0 && !n, "checkers.kmemleak", "after the last unload kmemleak lists %d objects%s",
	      n, len < 0 ? " (" KMEMLEAK " unreadable)" : "");
	say("@figure checkers.kmemleak objects=%d", n);
}
