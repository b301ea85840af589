/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * What the guest program's sections share: the options from the host, the
 * mapped registers, the report and its markers, and the helpers for the
 * node, the module and the pins.
 */
#ifndef BOARD_CHECK_H
#define BOARD_CHECK_H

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

#include "bcm2835_gpio.h"
#include "markers.h"

#define NODE "/dev/tessivo"
#define PAGE 4096

/* the two function select registers that hold the lines: red's, and green's and blue's */
#define FSEL1 BCM2835_GPFSEL(BOARD_RED_GPIO)
#define FSEL2 BCM2835_GPFSEL(BOARD_GREEN_GPIO)

struct options {
	int load_ok;		/* expected outcome of the first load */
	int hz;
	const char *module;
	const char *twin;
	int b_rev1;		/* a Model B revision 1: green on BOARD_GREEN_GPIO_B_REV1 */
	int refused_errno;	/* a refused load: its error, its alert line, */
	const char *refused_message;
	int refused_interval;	/* and whether the interval line comes first */
	int cycles;
	const char *owner;	/* expected owner of the range while loaded */
	const char *path_message;	/* info line after the interval, if any; "{lines}" stands
					   for the three lines, as in "17, 27, 22" */
	int twin_errno;
	const char *twin_message;
	int gpio_claim;		/* the lines are claimed through the GPIO library */
	const char *trigger_rules;	/* the udev rules file that gives channels triggers */
	int soak;		/* seconds of soak, 0 for none */
	int race;		/* seconds of the unload race, 0 for none */
	int checkers;		/* the kernel has its checkers: fault injection, kmemleak */
	unsigned int seed;	/* of the soak's and the race's random calls */
};

extern struct options opt;
/* the board's wiring: board_channels, with green where opt.b_rev1 says */
extern struct board_channel channels[3];
extern volatile uint32_t *gpio;
extern volatile uint32_t *systmr;
extern int interval_jiffies;	/* what the module should report */
extern int period_ms;
extern long period_us;
extern const char *const all_codes[27];

/* report.c: check lines on the console, markers in the GPIO write trace */
extern int passed, failed;
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int check(int ok, const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void mark(int kind, int arg);
int code_arg(const char *code);
void mark_state(void);

/* board.c: time, files, the node, the kernel log, the module, the pins */
struct record {
	int level;
	char text[256];
};

long long now_us(void);
void sleep_us(long us);
void sleep_ms(int ms);
int read_file(const char *path, char *buf, size_t size);
int exists(const char *path);
void range_owner(char *out, size_t size);
int chrdev_major(const char *name);
int module_listed(const char *name);
int gpio_claims(char *detail, size_t size);
int read_code(char out[8]);
int valid_code(const char *s);
int set_colour(const char *code);
int kmsg_open(void);
int kmsg_collect(int fd, struct record *rec, int max);
int records_match(const struct record *rec, int n, const struct record *want, int nwant,
		  char *detail, size_t size);
void interval_record(struct record *r);
int load_module(const char *path, int which);
int unload_module(const char *name);
uint32_t fsel_others(unsigned int reg);
uint32_t line_bits(void);
const char *line_list(void);
uint32_t levels(void);
void describe_lines(char *out, size_t size);
int lines_are_outputs(void);
int map_registers(void);

/* one file per section, run in this order by main.c */
int section_load(void);
void section_device(void);
void section_sweep(void);
void section_signals(void);
void section_concurrent(void);
void section_twin(void);
void section_unload(void);
void section_cycles(void);
void section_refused(void);
void section_soak(void);
void section_race(void);

/* faults.c: on a kernel with its checkers */
void checkers_prepare(void);
void section_faults(void);
void check_leaks(void);
void section_leds(void);
void section_leds_boot(void);

/* leds.c: how many of the channels' LED class devices are there */
int leds_present(void);

/* rules.c: the kernel's uevents, from those sent after the open on */
int uevents_open(void);
/* The waiting uevents met by a udev rules file as udev meets them: the
 * attributes written; what was written where, and the count of events,
 * in detail.  -1 with why in detail for a file it cannot apply. */
int rules_apply(int fd, const char *path, char *detail, size_t size);

/* xorshift32: the same seed gives the same run */
static inline uint32_t check_random(uint32_t *state)
{
	uint32_t x = *state;

	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	*state = x;
	return x;
}

#endif
