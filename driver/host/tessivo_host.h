/*
 * The tessivo module built for the host, with a loader in place of insmod
 * and rmmod, and ways in to its static helpers and state.  Plain C types,
 * like kstub.h, which drives the stand-in kernel underneath.
 */
#ifndef TESSIVO_HOST_H
#define TESSIVO_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when it was built with the LED class (CONFIG_LEDS_CLASS) */
extern const int tessivo_host_leds;

/* A fresh image each time, as the kernel loads one: the module's static
 * data is put back as compiled, then init_module runs.  Its result, or
 * -EEXIST while loaded.  On failure the module is not loaded. */
int tessivo_host_load(void);
/* The same with module parameters as insmod takes them, "name=value ...":
 * -ENOENT for a name the module has no parameter of, -EINVAL for a value
 * its type refuses; the module then is not loaded. */
int tessivo_host_load_args(const char *args);
/* cleanup_module; -ENOENT when not loaded, -EBUSY while a file is open */
int tessivo_host_unload(void);
int tessivo_host_loaded(void);

/* module information by tag ("license", "version", ...), or NULL */
const char *tessivo_host_modinfo(const char *tag);

enum tessivo_host_channel { TESSIVO_RED, TESSIVO_GREEN, TESSIVO_BLUE };

/* the register helpers and line switches themselves */
void tessivo_host_write_word(void *base, unsigned int offset,
			     unsigned int shift, uint32_t value);
void tessivo_host_modify_word(void *base, unsigned int offset,
			      unsigned int shift, uint32_t mask,
			      uint32_t value);
uint32_t tessivo_host_read_word(void *base, unsigned int offset);
void tessivo_host_set_line(enum tessivo_host_channel ch, int on);

/* The module's state, the engine's words as its timer sees them.  Its
 * PWM: a period is max_level timer runs, interval_ns apart; a run leaving
 * step 0 latched the requests.  Resting, the timer is off until a request
 * changes. */
struct tessivo_host_state {
	void *gpio;
	const void *gpio_res;
	unsigned int devno;
	int max_level;
	int step;
	long long interval_ns;
	int resting;
	int level[3];		/* latched, red green blue */
	int request[3];
	long long timer_expires_ns;	/* the hrtimer's last expiry set */
};

void tessivo_host_get_state(struct tessivo_host_state *out);

/* stores a request word as a write through the device would */
void tessivo_host_set_request(enum tessivo_host_channel ch, int level);
/* the channel's LED class device's brightness_set itself, as a trigger
 * calls it; nothing without the class */
void tessivo_host_brightness_set(enum tessivo_host_channel ch,
				 unsigned int value);

/* 1 while the engine rests: every channel off or full, its timer off
 * until a request changes */
int tessivo_host_engine_resting(void);

#ifdef __cplusplus
}
#endif

#endif
