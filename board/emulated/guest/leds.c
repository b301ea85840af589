// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The channels as LED class devices: their files, brightness and the device
 * file seeing the same requests, the heartbeat trigger on red (its rhythm
 * is the judge's to see in the trace), a colour write ending it; then a
 * fresh load given triggers, the boot's by the udev rule, unloaded with
 * them running.
 */
#include "board-check.h"

#define LEDS "/sys/class/leds"

/* the heartbeat shows several of its cycles (1.26 s at the most) */
#define HEARTBEAT_MS 5000

static void led_file(int ch, const char *file, char *path, size_t size)
{
	snprintf(path, size, LEDS "/tessivo:%s:indicator/%s", board_channels[ch].name, file);
}

/* An LED's file, its line feed cut; "" when it cannot be read. */
static void led_read(int ch, const char *file, char *buf, size_t size)
{
	char path[128];

	led_file(ch, file, path, sizeof(path));
	if (read_file(path, buf, size) < 0)
		buf[0] = 0;
	buf[strcspn(buf, "\n")] = 0;
}

static int led_write(int ch, const char *file, const char *value)
{
	char path[128];
	int fd, ok;

	led_file(ch, file, path, sizeof(path));
	fd = open(path, O_WRONLY);
	if (fd < 0)
		return 0;
	ok = write(fd, value, strlen(value)) == (ssize_t)strlen(value);
	close(fd);
	return ok;
}

/* The trigger in use: the bracketed name of the trigger file's list. */
static void led_trigger(int ch, char *out, size_t size)
{
	char list[4096], *first, *last;

	led_read(ch, "trigger", list, sizeof(list));
	first = strchr(list, '[');
	last = first ? strchr(first, ']') : NULL;
	if (!last) {
		snprintf(out, size, "?");
		return;
	}
	*last = 0;
	snprintf(out, size, "%s", first + 1);
}

/* "heartbeat,none,none": each channel's trigger, red first */
static void led_triggers(char *out, size_t size)
{
	char t[3][64];
	int ch;

	for (ch = 0; ch < 3; ch++)
		led_trigger(ch, t[ch], sizeof(t[ch]));
	snprintf(out, size, "%s,%s,%s", t[0], t[1], t[2]);
}

/* "210": the three brightness files, red first; '?' for one unreadable */
static void led_brightness(char out[4])
{
	char b[16];
	int ch;

	for (ch = 0; ch < 3; ch++) {
		led_read(ch, "brightness", b, sizeof(b));
		out[ch] = strlen(b) == 1 ? b[0] : '?';
	}
	out[3] = 0;
}

/* how many of the three LEDs are in /sys/class/leds */
int leds_present(void)
{
	char path[128];
	int ch, n = 0;

	for (ch = 0; ch < 3; ch++) {
		snprintf(path, sizeof(path), LEDS "/tessivo:%s:indicator", board_channels[ch].name);
		n += exists(path);
	}
	return n;
}

static void check_devices(void)
{
	char max[3][16], trig[200], link[256], path[128];
	ssize_t n;
	int ch, ok = leds_present() == 3;

	for (ch = 0; ch < 3; ch++)
		led_read(ch, "max_brightness", max[ch], sizeof(max[ch]));
	led_triggers(trig, sizeof(trig));
	snprintf(path, sizeof(path), LEDS "/tessivo:red:indicator");
	n = readlink(path, link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	for (ch = 0; ch < 3; ch++)
		ok = ok && !strcmp(max[ch], "2");
	/* a child of the device the node comes from */
	ok = ok && !strcmp(trig, "none,none,none") &&
	     strstr(link, "/virtual/tessivo/tessivo/tessivo:red:indicator");
	check(ok, "leds.devices",
	      "%d of 3 in " LEDS ", max_brightness %s, %s, %s; triggers %s; red at %s",
	      leds_present(), max[0], max[1], max[2], trig, link);
}

/* Brightness written through sysfs is what the device file reads, and the other way round. */
static void check_sharing(void)
{
	static const char *const levels[3] = { "2", "0", "1" };
	char code[8], bright[4];
	int ch, ok = 1;

	mark(MARK_WRITE_BEGIN, 0);
	for (ch = 0; ch < 3; ch++)
		ok = led_write(ch, "brightness", levels[ch]) && ok;
	/* what was asked for, whatever the device file reads: the judge then
	 * sees a brightness that missed the request words in the waveform too
	 */
	mark(MARK_WRITE_END, code_arg("201"));
	ok = read_code(code) == 3 && !strcmp(code, "201") && ok;
	led_brightness(bright);
	check(ok && !strcmp(bright, "201"), "leds.brightness-to-device",
	      "brightness 2, 0, 1 written: /dev/tessivo reads \"%s\", brightness reads %s", code,
	      bright);
	sleep_ms(6 * period_ms);

	ok = set_colour("012");
	led_brightness(bright);
	check(ok && !strcmp(bright, "012"), "leds.device-to-brightness",
	      "\"012\" written to " NODE ": brightness reads %s", bright);
}

/* Heartbeat on red for a few cycles; then a colour write ends it. */
static void check_heartbeat(void)
{
	char trig[200], code[8], bright[4];
	int ok;

	mark(MARK_TRIGGERS, BOARD_CHANNEL_BIT(0));
	ok = led_write(0, "trigger", "heartbeat");
	led_triggers(trig, sizeof(trig));
	check(ok && !strcmp(trig, "heartbeat,none,none"), "leds.trigger-set",
	      "heartbeat written to red's trigger: triggers %s", trig);
	sleep_ms(HEARTBEAT_MS);

	ok = set_colour("210");
	led_triggers(trig, sizeof(trig));
	/* a heartbeat left running would have switched red off by now */
	sleep_ms(1500);
	ok = read_code(code) == 3 && !strcmp(code, "210") && ok;
	led_brightness(bright);
	check(ok && !strcmp(trig, "none,none,none") && !strcmp(bright, "210"),
	      "leds.write-ends-trigger",
	      "after \"210\" to " NODE ": triggers %s; 1.5 s later it reads \"%s\", brightness %s",
	      trig, code, bright);
}

void section_leds(void)
{
	mark(MARK_SECTION_BEGIN, SECTION_LEDS);
	check_devices();
	check_sharing();
	check_heartbeat();
	mark(MARK_SECTION_END, SECTION_LEDS);
}

/*
 * A fresh load whose uevents meet the tree's trigger rule, as udev would
 * meet them at boot: red beats with the heartbeat from then on.  Blue's
 * trigger set by hand besides; unloaded with both running.
 */
void section_leds_boot(void)
{
	char trig[200], detail[1024];
	int fd, err, written, ok;

	mark(MARK_SECTION_BEGIN, SECTION_LEDS_BOOT);
	mark(MARK_TRIGGERS, BOARD_CHANNEL_BIT(0) | BOARD_CHANNEL_BIT(2));
	fd = uevents_open();
	check(fd >= 0, "leds-boot.uevents", "netlink uevent socket: %s",
	      fd >= 0 ? "open" : strerror(errno));
	err = load_module(opt.module, MODULE_MAIN);
	check(!err, "leds-boot.load", "finit_module(%s): %s", opt.module,
	      err ? strerror(err) : "loaded");
	if (err || fd < 0) {
		if (fd >= 0)
			close(fd);
		mark(MARK_SECTION_END, SECTION_LEDS_BOOT);
		return;
	}
	written = rules_apply(fd, opt.trigger_rules, detail, sizeof(detail));
	close(fd);
	led_triggers(trig, sizeof(trig));
	check(written == 1 && !strcmp(trig, "heartbeat,none,none"), "leds-boot.rule",
	      "%s met by the load's uevents: %d written (%s); triggers %s", opt.trigger_rules,
	      written, detail, trig);

	ok = led_write(2, "trigger", "cpu");
	led_triggers(trig, sizeof(trig));
	check(ok && !strcmp(trig, "heartbeat,none,cpu"), "leds-boot.triggers",
	      "cpu written to blue's trigger: triggers %s", trig);
	sleep_ms(HEARTBEAT_MS);

	err = unload_module("tessivo");
	describe_lines(detail, sizeof(detail));
	check(!err && !leds_present() && !exists(NODE) && levels() == 0, "leds-boot.unload",
	      "delete_module with both triggers running: %s; %d LEDs left, %s %s; %s",
	      err ? strerror(err) : "unloaded", leds_present(), NODE,
	      exists(NODE) ? "present" : "gone", detail);
	/* a trigger or the timer left running would light them again */
	sleep_ms(8 * period_ms);
	describe_lines(detail, sizeof(detail));
	check(levels() == 0, "leds-boot.lines-stay-low", "%d ms later: %s", 8 * period_ms,
	      detail);
	mark(MARK_SECTION_END, SECTION_LEDS_BOOT);
}
