// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/* Waits on the semaphore behind a writer held in a user fault, hit by signals. */
#include "board-check.h"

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
	ssize_t ret;
	int err;
	char first;
};

static void *holder_main(void *arg)
{
	struct holder *h = arg;

	h->ret = write(h->fd, h->area + PAGE - 1, 3);
	h->err = errno;
	return NULL;
}

/* The fault's window is marked: until it is served no period may show a colour but `old`. */
static int hold_start(struct holder *h, char first, const char *old)
{
	struct uffdio_api api = { .api = UFFD_API };
	struct uffdio_register reg;
	struct uffd_msg msg;
	struct pollfd pfd;

	memset(h, 0, sizeof(*h));
	h->first = first;
	h->uffd = syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
	if (h->uffd < 0 || ioctl(h->uffd, UFFDIO_API, &api))
		return 0;
	h->area = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (h->area == MAP_FAILED)
		return 0;
	h->area[PAGE - 1] = first;
	reg.range.start = (unsigned long)h->area + PAGE;
	reg.range.len = PAGE;
	reg.mode = UFFDIO_REGISTER_MODE_MISSING;
	if (ioctl(h->uffd, UFFDIO_REGISTER, &reg))
		return 0;
	h->fd = open(NODE, O_WRONLY);
	if (h->fd < 0 || pthread_create(&h->thread, NULL, holder_main, h))
		return 0;
	pfd.fd = h->uffd;
	pfd.events = POLLIN;
	/* the fault message: the writer is inside the driver, holding the lock */
	if (poll(&pfd, 1, 5000) != 1 || read(h->uffd, &msg, sizeof(msg)) != sizeof(msg) ||
	    msg.event != UFFD_EVENT_PAGEFAULT)
		return 0;
	mark(MARK_HOLD_BEGIN, code_arg(old));
	return 1;
}

static ssize_t hold_release(struct holder *h, char fill)
{
	static char page[PAGE] __attribute__((aligned(PAGE)));
	struct uffdio_copy copy;

	char code[3] = { h->first, fill, fill };

	mark(MARK_HOLD_END, code_arg(code));
	memset(page, fill, sizeof(page));
	copy.dst = (unsigned long)h->area + PAGE;
	copy.src = (unsigned long)page;
	copy.len = PAGE;
	copy.mode = 0;
	ioctl(h->uffd, UFFDIO_COPY, &copy);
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

struct outcome {
	ssize_t ret;
	int err;
	char data[4];
};

static int note_fd = -1;

static void on_signal(int sig)
{
	char c = (char)sig;

	if (write(note_fd, &c, 1) < 0)
		_exit(99);
}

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
		sigaction(SIGUSR1, &sa, NULL);
		fd = open(NODE, data ? O_WRONLY : O_RDONLY);
		o.ret = data ? write(fd, data, strlen(data)) : read(fd, o.data, 3);
		o.err = errno;
		if (write(res[1], &o, sizeof(o)) < 0)
			_exit(98);
		_exit(0);
	}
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

	for (i = 0; i < 600; i++) {
		char *state;

		snprintf(path, sizeof(path), "/proc/%d/wchan", pid);
		read_file(path, wchan, size);
		snprintf(path, sizeof(path), "/proc/%d/stat", pid);
		read_file(path, stat, sizeof(stat));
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

	return poll(&pfd, 1, ms) == 1;
}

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
	blocked = wait_blocked(w.pid, wchan, sizeof(wchan));
	kill(w.pid, SIGUSR1);
	got = collect(&w, &o, &status);
	check(blocked && got && o.ret == -1 && o.err == EINTR && signals_seen(&w) == 1, name,
	      "blocked %s in %s, after SIGUSR1: %zd %s", blocked ? "yes" : "no", wchan, o.ret,
	      o.ret < 0 ? strerror(o.err) : "");
	close(w.notes);
}

void section_signals(void)
{
	struct waiter restarted, killed, late;
	struct outcome o = { 0 }, lo = { 0 };
	struct holder h;
	char wchan[64] = "", back[8] = "";
	int held, blocked, status = 0, rstatus = 0, late_blocked, early;
	ssize_t hret;

	mark(MARK_SECTION_BEGIN, SECTION_SIGNALS);
	set_colour("000");
	mark(MARK_WRITE_BEGIN, 0);
	held = hold_start(&h, '1', "000");
	check(held, "dev.lock-held", "a writer sleeps in a user fault with the semaphore held%s",
	      held ? "" : ": could not set up userfaultfd");
	if (!held) {
		mark(MARK_SECTION_END, SECTION_SIGNALS);
		return;
	}

	interrupted("dev.signal-blocked-reader", NULL);
	interrupted("dev.signal-blocked-writer", "111");

	/* with SA_RESTART the write restarts and waits again */
	spawn_waiter(&restarted, "0", 1);
	blocked = wait_blocked(restarted.pid, wchan, sizeof(wchan));
	kill(restarted.pid, SIGUSR1);
	early = wait_readable(restarted.notes, 2000);
	int again = wait_blocked(restarted.pid, wchan, sizeof(wchan));
	int finished_early = wait_readable(restarted.result, 50);

	/* a fatal signal ends a waiter without touching the lock */
	spawn_waiter(&killed, NULL, 0);
	int kblocked = wait_blocked(killed.pid, wchan, sizeof(wchan));
	kill(killed.pid, SIGKILL);
	waitpid(killed.pid, &status, 0);
	close(killed.result);
	close(killed.notes);
	check(kblocked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "dev.signal-kill",
	      "blocked reader %s by SIGKILL", WIFSIGNALED(status) ? "killed" : "not killed");

	hret = hold_release(&h, '2');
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
	held = hold_start(&h, '0', "022");
	spawn_waiter(&late, NULL, 0);
	late_blocked = held && wait_blocked(late.pid, wchan, sizeof(wchan));
	early = wait_readable(late.result, 100);
	hret = held ? hold_release(&h, '1') : -1;
	collect(&late, &lo, &status);
	close(late.notes);
	check(late_blocked && !early && hret == 3 && lo.ret == 3 && !memcmp(lo.data, "011", 3),
	      "dev.lock-intact", "after the signals a reader still waits (%s) and then reads \"%.3s\"",
	      late_blocked && !early ? "yes" : "no", lo.ret == 3 ? lo.data : "");
	mark_state();
	mark(MARK_SECTION_END, SECTION_SIGNALS);
}
