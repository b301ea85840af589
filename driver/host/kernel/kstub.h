/*
 * Controls of the host stand-in for the kernel: what tests and the virtual
 * board use to drive a module built against kernel/include.
 *
 * Plain C types only, so this header mixes with any user-space header (the
 * kernel's dev_t and loff_t differ from the C library's).  Everything here is
 * thread-safe; observers and timer callbacks run without the stand-in's lock.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <stddef.h>
#include <stdint.h>

#include "bcm2835_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forget all state: log, stores, trace, registers, timers, resources,
 * switches, faults, files, observers and bugs; recording on, jiffies 0,
 * the nanosecond clock at 1 s (a module loads long after boot), HZ 100,
 * the machine a Pi Zero.
 * Call between module images, never while a timer runs.  (The module's own
 * static data is the loader's: tessivo_host_load() gives a fresh image.) */
void kstub_reset(void);

/* ---- register block: the BCM2835 GPIO controller ---------------------- */

/* offsets and address: bcm2835_gpio.h's BCM2835_* */
struct kstub_store {
	unsigned int offset;	/* bytes from the block's base */
	uint32_t value;
};

/* the buffer ioremap hands out; loads and stores need a live mapping */
void *kstub_regs(void);
/* read or preset a word without recording anything */
uint32_t kstub_reg(unsigned int offset);
void kstub_set_reg(unsigned int offset, uint32_t value);
/* output level of lines 0..31: GPSET0 stores set bits, GPCLR0 clear them */
uint32_t kstub_gpio_levels(void);
int kstub_gpio_mapped(void);

/* recorded stores, oldest first; copies up to max from index first */
size_t kstub_store_count(void);
size_t kstub_stores(struct kstub_store *out, size_t first, size_t max);
void kstub_clear_stores(void);
/* recording off (stores, trace, timer runs, user accesses) keeps the
 * observers and the levels, for long runs */
void kstub_set_recording(int on);

typedef void (*kstub_store_fn)(void *ctx, unsigned int offset, uint32_t value);
/* called after every store to the block, in store order; NULL removes */
void kstub_set_store_observer(kstub_store_fn fn, void *ctx);

/* ---- time ------------------------------------------------------------- */

/* The kernel's tick rate, CONFIG_HZ, which the module reads as HZ: 100
 * from the start and after kstub_reset().  A module reads it as it loads,
 * so it is set before the load; hz is above 0, and no timer is pending. */
void kstub_set_hz(int hz);
int kstub_hz(void);

/* Two clocks: jiffies, which timer_list expiries count, and a clock in
 * nanoseconds (ktime_get()), which hrtimer expiries count.  Moving time on
 * (kstub_advance_ns, kstub_tick) moves both, a jiffy every 1e9 / HZ ns;
 * setting one moves only that one and runs nothing. */
unsigned long kstub_jiffies(void);
void kstub_set_jiffies(unsigned long j);
unsigned long long kstub_now_ns(void);
/* only forward: the clock is monotonic */
void kstub_set_ns(unsigned long long ns);
/* Runs every timer that is due, hrtimers (hard interrupt) before
 * timer_lists (softirq), earliest first, again and again while callbacks
 * re-arm into the past (a late tick catches up).  Returns the number of
 * callbacks run. */
size_t kstub_run_timers(void);
/* The clocks on by ns, stopping at each hrtimer expiry and each jiffy on
 * the way to run what is due then: a kernel's clock.  Returns the number
 * of callbacks run. */
size_t kstub_advance_ns(unsigned long long ns);
/* ticks whole jiffies on, the same way: a kernel's own tick */
size_t kstub_tick(unsigned long ticks);
/* timer_lists and hrtimers */
size_t kstub_timers_pending(void);
/* earliest pending timer_list expiry; 0 and *any = 0 when none is pending */
unsigned long kstub_next_expiry(int *any);
/* earliest pending hrtimer expiry into *expires_ns: 1, or 0 when none */
int kstub_next_hrtimer(unsigned long long *expires_ns);

struct kstub_timer_run {
	unsigned long expires;	/* a timer_list's expiry it ran for */
	unsigned long jiffies;	/* jiffies while it ran */
	size_t first_store;	/* its stores: [first_store, end_store) */
	size_t end_store;
	int hrtimer;		/* an hrtimer's run: */
	unsigned long long expires_ns;	/* the expiry it ran for */
	unsigned long long ns;	/* the clock while it ran */
};

size_t kstub_timer_run_count(void);
size_t kstub_timer_runs(struct kstub_timer_run *out, size_t first, size_t max);
/* callbacks run since the reset, counted with recording off too: a timer's
 * n-th run, for a caller that runs for hours */
unsigned long long kstub_timer_callbacks(void);

/* ---- kernel log -------------------------------------------------------- */

size_t kstub_log_count(void);
/* level 0..7 of entry i, -1 when there is none */
int kstub_log_level(size_t i);
/* text of entry i without its level prefix; copies into buf (NUL ended),
 * returns the full length, or -1 when there is none */
long kstub_log_text(size_t i, char *buf, size_t size);
void kstub_clear_log(void);

typedef void (*kstub_log_fn)(void *ctx, int level, const char *text);
void kstub_set_log_observer(kstub_log_fn fn, void *ctx);

/* ---- failure switches -------------------------------------------------- */

enum kstub_call {
	KSTUB_REQUEST_MEM_REGION,	/* fails by returning NULL */
	KSTUB_IOREMAP,			/* fails by returning NULL */
	KSTUB_ALLOC_CHRDEV_REGION,
	KSTUB_CDEV_ADD,
	KSTUB_CLASS_CREATE,		/* as ERR_PTR(err) */
	KSTUB_DEVICE_CREATE,		/* as ERR_PTR(err) */
	KSTUB_DOWN_INTERRUPTIBLE,	/* a signal ends the wait: err is -EINTR */
	KSTUB_GPIOD_GET,		/* the line's request, as ERR_PTR(err) */
	KSTUB_LED_CLASSDEV_REGISTER,
	KSTUB_CALL_COUNT
};

/* err < 0: every later call fails with err; 0: calls work again */
void kstub_fail(enum kstub_call call, int err);
/* the next ok_calls calls work, every one after them fails with err */
void kstub_fail_after(enum kstub_call call, unsigned long ok_calls, int err);
void kstub_clear_failures(void);
/* how often call was made since the reset */
unsigned long kstub_calls(enum kstub_call call);

/* ---- accounting -------------------------------------------------------- */

struct kstub_held {
	int mem_regions;	/* reserved by request_mem_region */
	int mappings;		/* ioremap without iounmap */
	int chrdev_regions;
	int cdevs;
	int classes;
	int devices;
	int timers;		/* pending */
	int semaphores;		/* taken and not given back */
	int files;		/* open through kstub_open */
	int gpio_lines;		/* taken with gpiod_get_index, not put */
	int gpio_tables;	/* lookup tables added and not removed */
	int leds;		/* LED class devices registered */
};

struct kstub_held kstub_held_now(void);
int kstub_nothing_held(void);

/* reserve a range as another driver would; 0 or -EBUSY */
int kstub_claim_region(unsigned long start, unsigned long n);
/* gives back the claims overlapping [start, start + n) */
void kstub_unclaim_region(unsigned long start, unsigned long n);

/* ---- GPIO library: the SoC's pin controller -------------------------- */

#define KSTUB_PINCTRL_CHIP	"pinctrl-bcm2835"

/* Bind (1) or unbind (0) the pin controller, as current kernels bind it at
 * boot: it holds the GPIO block's memory region as another driver would,
 * and offers the GPIO chip "pinctrl-bcm2835", whose lines switch through
 * the same registers, so stores, levels and observers see them as usual.
 * Like the real one it makes a line an input again when it is freed.
 * Unbound after kstub_reset(). */
void kstub_bind_pinctrl(int on);
/* another consumer takes (label) or lets go (NULL) of a line of the chip;
 * 0, or -EBUSY when the line is held already */
int kstub_gpio_hold(unsigned int line, const char *consumer);
/* consumer label of a line into buf (NUL ended): its length, -1 if free */
long kstub_gpio_consumer(unsigned int line, char *buf, size_t size);

/* ---- LED class -------------------------------------------------------- */

/* The stand-in's one trigger, "timer": the LED at its maximum, then off,
 * for this many jiffies each, switched by a timer callback. */
#define KSTUB_LED_BLINK_JIFFIES	5

/* LEDs registered, in the order registered; the name of entry i into buf
 * (NUL ended): its length, -1 past the last */
size_t kstub_led_count(void);
long kstub_led_name(size_t i, char *buf, size_t size);

/* An LED's sysfs files, by name: -ENOENT when no LED has the name.  Not
 * while the module unloads.  brightness reads through brightness_get when
 * the LED has one; a write is capped at max_brightness, and 0 removes the
 * trigger first, as the kernel's brightness file does. */
int kstub_led_brightness(const char *name);
int kstub_led_max_brightness(const char *name);
int kstub_led_set_brightness(const char *name, unsigned int value);
/* "none" or "timer"; -EINVAL for a trigger the stand-in does not have */
int kstub_led_set_trigger(const char *name, const char *trigger);
/* the trigger set ("none" when none) into buf: its length, or -ENOENT */
long kstub_led_trigger(const char *name, char *buf, size_t size);
/* default_trigger as registered: its length, -1 when none, or -ENOENT */
long kstub_led_default_trigger(const char *name, char *buf, size_t size);
/* Time that passes, timers running, just after a trigger's removal has
 * switched its LED off and before the remover goes on: an interrupt
 * arriving there.  0 (none) after kstub_reset(). */
void kstub_led_set_untrigger_delay(unsigned long long ns);

/* ---- the machine: the device tree's root node ------------------------- */

/* Its compatible strings, most specific first, ending in NULL; NULL itself
 * (or an empty list) for a machine without a device tree, as a PC.  A Pi
 * Zero's, "raspberrypi,model-zero" "brcm,bcm2835", from the start and after
 * kstub_reset().  The strings are copied. */
void kstub_set_machine(const char *const *compatible);

/* ---- user memory ------------------------------------------------------- */

/* every user access touching [addr, addr + len) fails; accumulates */
void kstub_user_fault(const void *addr, size_t len);
void kstub_clear_user_faults(void);

struct kstub_user_access {
	const void *addr;
	size_t size;
	int to_user;		/* 1 put_user/copy_to_user, 0 from user */
	int faulted;
	int locked;		/* a semaphore was held at the time */
};

size_t kstub_user_access_count(void);
size_t kstub_user_accesses(struct kstub_user_access *out, size_t first,
			   size_t max);

/* ---- call trace ------------------------------------------------------- */

/* Every kernel call the module makes that takes or gives back something,
 * and every register access, in order: "printk", "request_mem_region",
 * "ioremap", "readl 0x04", "writel 0x28", "alloc_chrdev_region",
 * "sema_init", "cdev_init", "cdev_add", "class_create", "device_create",
 * "timer_setup", "add_timer", "mod_timer", "del_timer", "del_timer_sync",
 * "hrtimer_init hard" (or "hrtimer_init" for a soft one), "hrtimer_start",
 * "hrtimer_cancel",
 * "device_destroy", "class_destroy", "cdev_del",
 * "unregister_chrdev_region", "iounmap", "release_mem_region"; on the GPIO
 * library's side "gpiod_add_lookup_table", "gpiod_get_index", "gpiod_put",
 * "gpiod_remove_lookup_table" and the chip's own "pinctrl readl 0x08",
 * "pinctrl writel 0x1c"; on the LED class's "led_classdev_register NAME",
 * "led_classdev_unregister NAME" and "led_trigger_remove NAME".  Kept while
 * recording is on. */
size_t kstub_trace_count(void);
long kstub_trace_text(size_t i, char *buf, size_t size);
void kstub_clear_trace(void);

/* ---- kernel bugs ------------------------------------------------------- */

/* Misuse the real kernel would oops, warn or hang on (a pending timer
 * added again, a store after iounmap, sleeping in a timer or under a
 * spinlock, a lock an hrtimer takes taken elsewhere with interrupts on,
 * a double release...) is recorded here instead of crashing. */
size_t kstub_bug_count(void);
long kstub_bug_text(size_t i, char *buf, size_t size);
void kstub_report_bug(const char *text);

/* ---- the device node --------------------------------------------------- */

struct file;

/* Opens the node a module made with device_create(name), through the cdev
 * added for its number.  NULL with *err set (-ENOENT no node, -ENXIO no
 * cdev, or what the open operation returned). */
struct file *kstub_open(const char *name, int *err);
int kstub_release(struct file *file);
/* read(2)/write(2): -EINVAL when the position is negative or position +
 * count passes the top; count capped at MAX_RW_COUNT, the position
 * advanced only when the call succeeds */
long kstub_read(struct file *file, void *buf, size_t count);
long kstub_write(struct file *file, const void *buf, size_t count);
/* the operation itself on a position of the caller's (pread/pwrite, FUSE) */
long kstub_read_at(struct file *file, void *buf, size_t count, long long *pos);
long kstub_write_at(struct file *file, const void *buf, size_t count,
		    long long *pos);
long long kstub_file_pos(const struct file *file);
/* what a read or write returns when a signal ends its wait: ERESTARTSYS,
 * which the kernel turns into a restart or EINTR and user space never sees */
#define KSTUB_ERESTARTSYS	512
void kstub_set_file_pos(struct file *file, long long pos);

/* 1 when the node exists; *devno then holds its number (MKDEV form) */
int kstub_node(const char *name, unsigned int *devno);

#ifdef __cplusplus
}
#endif

#endif
