// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * The report: one console line per check, and markers for the judge.  A
 * check may be followed by "@figure NAME KEY=VALUE": a figure it counted,
 * for the host's summary line.
 */
#include "board-check.h"

int passed, failed;

void say(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vsnprintf(buf, sizeof(buf) - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if (n > (int)sizeof(buf) - 2)
		n = sizeof(buf) - 2;
	buf[n++] = '\n';
	/* one write per line, so kernel output cannot split it */
	if (write(1, buf, n) < 0)
		return;
}

int check(int ok, const char *name, const char *fmt, ...)
{
	char detail[768];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(detail, sizeof(detail), fmt, ap);
	va_end(ap);
	say("@check %s %s: %s", ok ? "ok" : "FAIL", name, detail);
	if (ok)
		passed++;
	else
		failed++;
	return ok;
}

void mark(int kind, int arg)
{
	(void)systmr[BCM2835_SYSTMR_CLO / 4];	/* timestamps the marker */
	gpio[BCM2835_GPLEV0 / 4] = BOARD_MARK(kind, arg);
}

int code_arg(const char *code)
{
	return BOARD_CODE_ARG(code[0] - '0', code[1] - '0', code[2] - '0');
}

/* Tell the judge what the requests are now (they are not changing). */
void mark_state(void)
{
	char code[8];

	if (read_code(code) == 3 && valid_code(code))
		mark(MARK_STATE, code_arg(code));
}
