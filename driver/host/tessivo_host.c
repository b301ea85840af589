// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The module's own source, compiled unchanged into this file, plus what the
 * kernel's module loader and modpost would otherwise provide.
 */

#include "../tessivo.c"

#include "kstub.h"
#include "tessivo_host.h"

// Plays the module loader for the driver source compiled into this same unit, which is what puts
// its static data and helpers in reach. A constructor saves the module's data and parameter values
// at start-up; a load puts them back, applies the "name=value" arguments and calls init_module,
// and an unload calls cleanup_module. The loaded flag keeps the two in turn. The other functions
// give tests a way to the register helpers, lines, requests and state.
struct module __this_module = {
	.name = KBUILD_MODNAME,
};

const int tessivo_host_leds = IS_REACHABLE(CONFIG_LEDS_CLASS);

/* the module's parameters, where module_param() put them */
extern const struct kstub_param __start_kstub_params[] __attribute__((weak));
// The linker defines these bounds only when a section of that name exists. Being weak, both are
// null otherwise, and the loops between them run zero times.
extern const struct kstub_param __stop_kstub_params[] __attribute__((weak));

#define PARAMS_MAX	8
#define PARAM_SIZE_MAX	16

/* the module's data as compiled, for each fresh image */
static struct led_state led_image;
static void __iomem *gpio_image;
static struct resource *gpio_res_image;
static unsigned char param_image[PARAMS_MAX][PARAM_SIZE_MAX];
static int image_saved;
static int loaded;

__attribute__((constructor)) static void tessivo_host_save_image(void)
{
	const struct kstub_param *p;
	int i;

	led_image = led;
	gpio_image = gpio;
	gpio_res_image = gpio_res;
	for (p = __start_kstub_params, i = 0; p < __stop_kstub_params; p++) {
		if (p->owner != THIS_MODULE)
			continue;
		if (i >= PARAMS_MAX || p->size > PARAM_SIZE_MAX)
			kstub_report_bug("a module parameter the host loader cannot keep");
		else
			__builtin_memcpy(param_image[i], p->arg, p->size);
		i++;
	}
	image_saved = 1;
}

static void restore_image(void)
{
	const struct kstub_param *p;
	int i;

	led = led_image;
	gpio = gpio_image;
	gpio_res = gpio_res_image;
	// Same order and owner test as when saving, so slot i belongs to the same parameter.
	for (p = __start_kstub_params, i = 0; p < __stop_kstub_params && i < PARAMS_MAX; p++)
		if (p->owner == THIS_MODULE)
			__builtin_memcpy(p->arg, param_image[i++], p->size);
}

/* one "name=value", length n, set as the kernel's loader would */
static int set_param(const char *arg, size_t n)
{
	char buf[64];
	const struct kstub_param *p;
	size_t eq = 0;

	// Leaves room for the terminator, so an argument has at most 63 characters.
	if (n >= sizeof(buf))
		return -EINVAL;
	__builtin_memcpy(buf, arg, n);
	buf[n] = 0;
	while (eq < n && buf[eq] != '=')
		eq++;
	if (eq == n)
		return -EINVAL;	/* no value: only bool parameters take none */
	// Cuts the string in two: for "green_gpio=21" eq is 10, so buf now reads "green_gpio" and the
	// value starts at buf + 11.
	buf[eq] = 0;
	for (p = __start_kstub_params; p < __stop_kstub_params; p++)
		if (p->owner == THIS_MODULE && !__builtin_strcmp(p->name, buf))
			return p->set(buf + eq + 1, p->arg);
	return -ENOENT;
}

int tessivo_host_load(void)
{
	return tessivo_host_load_args("");
}

int tessivo_host_load_args(const char *args)
{
	const char *a = args, *end;
	int ret;

	if (loaded)
		return -EEXIST;
	if (image_saved)
		restore_image();
	for (;;) {
		while (*a == ' ')
			a++;
		if (!*a)
			break;
		for (end = a; *end && *end != ' '; end++)
			;
		// An error ends the load with earlier arguments already stored; loaded is still 0, and the
		// next load puts the saved values back.
		ret = set_param(a, (size_t)(end - a));
		if (ret)
			return ret;
		a = end;
	}
	ret = init_module();
	if (ret == 0) {
		loaded = 1;
	} else if (kstub_timers_pending()) {
		/* the image is freed now; a timer left would run freed code */
		kstub_report_bug("timer left pending by a failed init_module");
	}
	return ret;
}

int tessivo_host_unload(void)
{
	if (!loaded)
		return -ENOENT;
	if (kstub_held_now().files)
		return -EBUSY;
	cleanup_module();
	loaded = 0;
	if (hrtimer_active(&led.timer))
		kstub_report_bug("timer left pending by cleanup_module");
	return 0;
}

int tessivo_host_loaded(void)
{
	return loaded;
}

extern const char __start_kstub_modinfo[];
extern const char __stop_kstub_modinfo[];

const char *tessivo_host_modinfo(const char *tag)
{
	const char *p = __start_kstub_modinfo;
	size_t n = 0;

	while (tag[n])
		n++;
	while (p < __stop_kstub_modinfo) {
		size_t i = 0;

		while (i < n && p[i] == tag[i])
			i++;
		// Wants '=' right after the tag, so a mere prefix such as "licens" does not match
		// "license=". The result points into the section itself.
		if (i == n && p[n] == '=')
			return p + n + 1;
		while (p < __stop_kstub_modinfo && *p)
			p++;
		p++;
	}
	return NULL;
}

void tessivo_host_write_word(void *base, unsigned int offset,
			     unsigned int shift, uint32_t value)
{
	WriteWord(base, offset, shift, value);
}

void tessivo_host_modify_word(void *base, unsigned int offset,
			      unsigned int shift, uint32_t mask,
			      uint32_t value)
{
	ModifyWord(base, offset, shift, mask, value);
}

uint32_t tessivo_host_read_word(void *base, unsigned int offset)
{
	return ReadWord(base, offset);
}

// Ends in led_set_line, which needs the wiring and the mapped registers or borrowed lines that a
// load sets up, so call it only while loaded.
void tessivo_host_set_line(enum tessivo_host_channel ch, int on)
{
	switch (ch) {
	case TESSIVO_RED:
		led_set_red(on);
		break;
	case TESSIVO_GREEN:
		led_set_green(on);
		break;
	case TESSIVO_BLUE:
		led_set_blue(on);
		break;
	}
}

void tessivo_host_get_state(struct tessivo_host_state *out)
{
	unsigned long flags = 0;

	/* the engine's words as one snapshot, as its timer sees them */
	if (loaded)
		raw_spin_lock_irqsave(&led.engine_lock, flags);
	out->gpio = gpio;
	out->gpio_res = gpio_res;
	out->devno = led.devno;
	out->max_level = led.max_level;
	out->step = led.step;
	out->interval_ns = led.interval;
	out->resting = led.resting;
	for (int ch = 0; ch < LED_CHANNELS; ch++) {
		out->level[ch] = led.ch[ch].level;
		out->request[ch] = READ_ONCE(led.ch[ch].request);
	}
	out->timer_expires_ns = hrtimer_get_expires(&led.timer);
	if (loaded)
		raw_spin_unlock_irqrestore(&led.engine_lock, flags);
}

void tessivo_host_set_request(enum tessivo_host_channel ch, int level)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&led.engine_lock, flags);
	WRITE_ONCE(*led_request(ch), level);
	led_engine_wake();
	raw_spin_unlock_irqrestore(&led.engine_lock, flags);
}

void tessivo_host_brightness_set(enum tessivo_host_channel ch,
				 unsigned int value)
{
#if IS_REACHABLE(CONFIG_LEDS_CLASS)
	led.ch[ch].cdev.brightness_set(&led.ch[ch].cdev, value);
#endif
}

int tessivo_host_engine_resting(void)
{
	unsigned long flags;
	int resting;

	raw_spin_lock_irqsave(&led.engine_lock, flags);
	resting = led.resting;
	raw_spin_unlock_irqrestore(&led.engine_lock, flags);
	return resting;
}
