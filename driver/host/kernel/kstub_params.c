// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Module parameters: the setters module_param() names.  The host loader
 * (tessivo_host.c) finds the parameters and calls them; nothing is kept.
 */

#include <linux/kernel.h>
#include <linux/moduleparam.h>

/* as kstrtouint(val, 0, ...): decimal, 0x hex or 0 octal, a line feed at the end */
int kstub_param_set_uint(const char *val, void *arg)
{
	unsigned long long v = 0;
	unsigned int base = 10, digit;
	const char *p = val;

	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		base = 16;
		p += 2;
	} else if (p[0] == '0' && p[1]) {
		base = 8;
		p++;
	}
	if (!*p || *p == '\n')
		return -EINVAL;
	for (; *p && *p != '\n'; p++) {
		if (*p >= '0' && *p <= '9')
			digit = *p - '0';
		else if (*p >= 'a' && *p <= 'f')
			digit = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'F')
			digit = *p - 'A' + 10;
		else
			return -EINVAL;
		if (digit >= base)
			return -EINVAL;
		v = v * base + digit;
		if (v > 0xffffffffull)
			return -EINVAL;
	}
	if (p[0] == '\n' && p[1])
		return -EINVAL;
	*(unsigned int *)arg = (unsigned int)v;
	return 0;
}
