/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * The markers the guest program leaves in the host's GPIO write trace, by
 * which the judge reads the trace.
 *
 * The guest writes a marker word to GPLEV0, the read-only level register:
 * the write changes nothing on any line, yet QEMU's memory trace records it
 * in order with the driver's own register writes.  Just before each marker
 * the guest reads the system timer's counter, so the trace also carries the
 * guest time of the marker.
 */
#ifndef TESSIVO_BOARD_MARKERS_H
#define TESSIVO_BOARD_MARKERS_H

#define BOARD_MARK_TAG 0x7e000000u
#define BOARD_MARK_TAG_MASK 0xff000000u
#define BOARD_MARK(kind, arg) \
	(BOARD_MARK_TAG | ((unsigned)(kind) & 0xffu) << 16 | ((unsigned)(arg) & 0xffffu))
#define BOARD_MARK_KIND(word) (((word) >> 16) & 0xffu)
#define BOARD_MARK_ARG(word) ((word) & 0xffffu)

/* A colour code as a marker argument: one hex digit per channel, 0x210. */
#define BOARD_CODE_ARG(r, g, b) (((r) << 8) | ((g) << 4) | (b))

enum board_mark_kind {
	MARK_START = 1,		/* arg: protocol version */
	MARK_SECTION_BEGIN,	/* arg: enum board_section */
	MARK_SECTION_END,
	MARK_LOAD_BEGIN,	/* arg: enum board_module */
	MARK_LOAD_END,		/* arg: errno of the load, 0 when loaded */
	MARK_UNLOAD_BEGIN,
	MARK_UNLOAD_END,	/* arg: errno of the unload */
	MARK_WRITE_BEGIN,	/* requests may change from here on */
	MARK_WRITE_END,		/* a colour write returned; arg: code read back */
	MARK_STATE,		/* requests read back; arg: code */
	MARK_DONE,
	MARK_HOLD_BEGIN,	/* a write sleeps in a user fault; arg: code before it */
	MARK_HOLD_END,		/* the fault is about to be served; arg: code it then applies */
	MARK_SOAK_WRITE,	/* a soak writer calls write; arg: its number */
	MARK_SOAK_DONE,		/* it returned; arg: BOARD_SOAK_DONE_ARG */
	MARK_TRIGGERS,		/* LED triggers may drive these channels from here
				 * on, until a colour write returns or an unload;
				 * arg: BOARD_CHANNEL_BIT of each */
};

/* a channel in a marker's mask, from red (0) up */
#define BOARD_CHANNEL_BIT(ch) (1u << (ch))

/*
 * A soak write's outcome: the writer's number (0..3), the levels the write
 * asks for, two bits a channel from red up (0 untouched, else level + 1),
 * and whether it returned its full count.
 */
#define BOARD_SOAK_DONE_ARG(id, effect, full) \
	(((unsigned)(id) & 3u) | ((unsigned)(effect) & 0x3fu) << 2 | ((full) ? 0x100u : 0u))
#define BOARD_SOAK_WRITER(arg) ((arg) & 3u)
#define BOARD_SOAK_EFFECT(arg) (((arg) >> 2) & 0x3fu)
#define BOARD_SOAK_FULL(arg) (((arg) & 0x100u) != 0)

enum board_section {
	SECTION_LOAD = 1,	/* first load and its checks */
	SECTION_DEVICE,		/* device file semantics */
	SECTION_SWEEP,		/* all 27 colours, held for a few periods */
	SECTION_SIGNALS,	/* waits on the semaphore hit by signals */
	SECTION_CONCURRENT,	/* several writers at once */
	SECTION_TWIN,		/* second load while the range is held */
	SECTION_UNLOAD,		/* unload and its checks */
	SECTION_CYCLES,		/* repeated load and unload */
	SECTION_REFUSED,	/* a load that is refused */
	SECTION_SOAK,		/* random writes and load cycles, then the engine's CPU share */
	SECTION_LEDS,		/* the channels as LED class devices, a trigger on red */
	SECTION_LEDS_BOOT,	/* a load whose uevents meet the trigger rule, and
				 * its unload with the triggers running */
	SECTION_RACE,		/* unloads and loads racing LED file and device
				 * file writers; no request is marked */
	SECTION_FAULTS,		/* fault injection walks: loads, unloads, writes */
};

enum board_module {
	MODULE_MAIN = 0,	/* tessivo.ko */
	MODULE_TWIN = 1,	/* the same source built as tessivo_twin.ko */
};

#define BOARD_PROTOCOL 3

#endif
