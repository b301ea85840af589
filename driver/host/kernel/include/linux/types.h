/* Host stand-in: kernel fixed-width types (LP64, as on x86_64). */
#ifndef KSTUB_LINUX_TYPES_H
#define KSTUB_LINUX_TYPES_H

#include <stdbool.h>
#include <stddef.h>

/* Maps the kernel's integer names onto compiler types whose widths hold only where int is 32 bits. */
typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;
/* long long even though long is also 64 bits here, so %lld and %llu match without casts. */
typedef long long s64;
typedef unsigned long long u64;

typedef u32 dev_t;
typedef long long loff_t;
typedef long ssize_t;
typedef u64 phys_addr_t;
typedef phys_addr_t resource_size_t;
typedef unsigned short umode_t;

struct list_head {
	struct list_head *next, *prev;
};

#endif
