/*
 * Markers the guest check program leaves in the host's GPIO write trace.
 *
 * The guest writes a marker word to GPLEV0, the read-only level register:
 * the write changes nothing on any line, yet QEMU's memory trace records it
 * in order with the driver's own register writes.  Just before each marker
 * the guest reads the system timer's counter, so the trace also carries the
 * guest time of the marker.  Shared by the guest (C) and the judge (C++).
 */
#ifndef TESSIVO_BOARD_MARKERS_H
#define TESSIVO_BOARD_MARKERS_H

#define BOARD_GPIO_PHYS 0x20200000u
#define BOARD_SYSTMR_PHYS 0x20003000u
#define BOARD_GPLEV0 0x34u
#define BOARD_SYSTMR_CLO 0x04u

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
};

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
};

enum board_module {
	MODULE_MAIN = 0,	/* tessivo.ko */
	MODULE_TWIN = 1,	/* the same source built as tessivo_twin.ko */
};

#define BOARD_PROTOCOL 1

#endif
