// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The module's own source, compiled unchanged into this file, plus what the
 * kernel's module loader and modpost would otherwise provide.
 */

#include "../tessivo.c"

#include <linux/moduleparam.h>
#include <linux/string.h>

#include "kstub.h"
#include "tessivo_host.h"

struct module __this_module = {
	.name = KBUILD_MODNAME,
};

const int tessivo_host_hz = HZ;
const int tessivo_host_leds = IS_REACHABLE(CONFIG_LEDS_CLASS);

/* the module's data as compiled, for each fresh image */
static struct led_state led_image;
static void __iomem *gpio_image;
static struct resource *gpio_res_image;
static int image_saved;
static int loaded;
/* the parameters' strings point into it while loaded, as into mod->args */
static char load_args[256];

__attribute__((constructor)) static void tessivo_host_save_image(void)
{
	led_image = led;
	gpio_image = gpio;
	gpio_res_image = gpio_res;
	image_saved = 1;
}

static struct kstub_param *find_param(const char *name, size_t n)
{
	struct kstub_param *p;

	for (p = kstub_params; p; p = p->next)
		if (strlen(p->name) == n && !strncmp(p->name, name, n))
			return p;
	return NULL;
}

/* "name=a,b name2=c" into the parameters; an unknown name is ignored */
static int set_params(const char *args)
{
	struct kstub_param *p;
	char *arg, *value, *end;
	unsigned int n;

	for (p = kstub_params; p; p = p->next) {
		for (n = 0; n < p->max; n++)
			p->values[n] = NULL;
		if (p->count)
			*p->count = 0;
	}
	if (strlen(args) >= sizeof(load_args))
		return -ENOSPC;
	strcpy(load_args, args);
	for (arg = load_args; *arg; arg = end) {
		while (*arg == ' ')
			arg++;
		end = arg + strcspn(arg, " ");
		if (*end)
			*end++ = 0;
		value = strchr(arg, '=');
		if (!value || !(p = find_param(arg, value - arg)))
			continue;
		for (n = 0; value; n++) {
			if (n == p->max)
				return -EINVAL;
			p->values[n] = ++value;
			value = strchr(value, ',');
			if (value)
				*value = 0;
		}
		if (p->count)
			*p->count = n;
	}
	return 0;
}

int tessivo_host_load_args(const char *args)
{
	int ret;

	if (loaded)
		return -EEXIST;
	if (image_saved) {
		led = led_image;
		gpio = gpio_image;
		gpio_res = gpio_res_image;
	}
	ret = set_params(args);
	if (ret)
		return ret;
	ret = init_module();
	if (ret == 0) {
		loaded = 1;
	} else if (kstub_timers_pending()) {
		/* the image is freed now; a timer left would run freed code */
		kstub_report_bug("timer left pending by a failed init_module");
	}
	return ret;
}

int tessivo_host_load(void)
{
	return tessivo_host_load_args("");
}

int tessivo_host_unload(void)
{
	if (!loaded)
		return -ENOENT;
	if (kstub_held_now().files)
		return -EBUSY;
	cleanup_module();
	loaded = 0;
	if (timer_pending(&led.timer))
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
	out->gpio = gpio;
	out->gpio_res = gpio_res;
	out->devno = led.devno;
	out->max_level = led.max_level;
	out->step = led.step;
	out->interval = led.interval;
	for (int ch = 0; ch < LED_CHANNELS; ch++) {
		out->level[ch] = led.level[ch];
		out->request[ch] = READ_ONCE(led.request[ch]);
	}
	out->timer_expires = led.timer.expires;
}

void tessivo_host_set_request(enum tessivo_host_channel ch, int level)
{
	WRITE_ONCE(*led_request(ch), level);
}

void tessivo_host_brightness_set(enum tessivo_host_channel ch,
				 unsigned int value)
{
#if IS_REACHABLE(CONFIG_LEDS_CLASS)
	led.leds[ch].brightness_set(&led.leds[ch], value);
#endif
}
