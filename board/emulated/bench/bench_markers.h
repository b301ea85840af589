/* SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause) */
/*
 * The engine benchmark's markers in the GPIO write trace, beside the board
 * test's (markers.h) and apart from their kinds: the host reads each colour
 * write and each load window from them.
 */
#ifndef TESSIVO_BENCH_MARKERS_H
#define TESSIVO_BENCH_MARKERS_H

#include "markers.h"

enum bench_mark_kind {
	MARK_BENCH_WRITE = 0x40,	/* a colour is about to be written; arg: BENCH_WRITE_ARG */
	MARK_BENCH_FLOOD_BEGIN,		/* a load runs from here; arg: enum bench_load */
	MARK_BENCH_FLOOD_END,
};

/* What a colour write is for: which figure the host takes from it. */
enum bench_purpose {
	BENCH_SET = 0,		/* only sets the colour the next one starts from */
	BENCH_LATENCY = 1,	/* write to first light */
	BENCH_GLITCH = 2,	/* pulses shorter than a glitch after it */
};

#define BENCH_WRITE_ARG(purpose, code) (((unsigned)(purpose) & 0xfu) << 12 | ((code) & 0xfffu))
#define BENCH_WRITE_PURPOSE(arg) (((arg) >> 12) & 0xfu)
#define BENCH_WRITE_CODE(arg) ((arg) & 0xfffu)

enum bench_load {
	BENCH_FLOOD = 0,	/* a UDP flood on the loopback */
	BENCH_FLOOD_RR = 1,	/* the same from a SCHED_RR sender */
};

#endif
