/* Host stand-in: annotations, barriers and once-accessors. */
#ifndef KSTUB_LINUX_COMPILER_H
#define KSTUB_LINUX_COMPILER_H

#include <linux/kconfig.h>

/* sparse address spaces mean nothing here */
#define __iomem
#define __user
#define __force

#define __maybe_unused	__attribute__((__unused__))
#define __always_unused	__attribute__((__unused__))
#define __used		__attribute__((__used__))
#define __printf(a, b)	__attribute__((__format__(printf, a, b)))
#define __cold		__attribute__((__cold__))
/* an alias takes its target's attributes; clang has no __copy__ */
#if __has_attribute(__copy__)
#define __copy(symbol)	__attribute__((__copy__(symbol)))
#else
#define __copy(symbol)
#endif

#define likely(x)	__builtin_expect(!!(x), 1)
#define unlikely(x)	__builtin_expect(!!(x), 0)

#define barrier()	__asm__ __volatile__("" : : : "memory")

#define ___PASTE(a, b)	a##b
#define __PASTE(a, b)	___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

/*
 * One access of the whole word, never torn, merged or re-read: a relaxed
 * atomic, so that ThreadSanitizer sees the access as marked, as KCSAN
 * does in the kernel.  Words of 1, 2, 4 or 8 bytes only, as there.
 */
#define __kstub_rwonce_word(x)						\
	((void)sizeof(char[1 - 2 * !(sizeof(x) == 1 || sizeof(x) == 2 ||	\
				     sizeof(x) == 4 || sizeof(x) == 8)]))
#define READ_ONCE(x)							\
	({								\
		__kstub_rwonce_word(x);					\
		__atomic_load_n(&(x), __ATOMIC_RELAXED);		\
	})
#define WRITE_ONCE(x, val)						\
	do {								\
		__kstub_rwonce_word(x);					\
		__atomic_store_n(&(x), (val), __ATOMIC_RELAXED);	\
	} while (0)

#endif
