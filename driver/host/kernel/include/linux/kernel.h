/* Host stand-in: the grab-bag header. */
#ifndef KSTUB_LINUX_KERNEL_H
#define KSTUB_LINUX_KERNEL_H

#include <stdarg.h>
#include <linux/compiler.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/minmax.h>
#include <linux/printk.h>
#include <linux/types.h>

/* Sizes true arrays, not pointers, and steps from a member back to its enclosing struct. */
#define ARRAY_SIZE(a)	(sizeof(a) / sizeof((a)[0]))

/* ptr must point at that very member, because the cast accepts any pointer type. */
#define container_of(ptr, type, member)					\
	((type *)((char *)(ptr) - offsetof(type, member)))

#endif
