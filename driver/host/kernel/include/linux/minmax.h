/* Host stand-in: type-checked min/max/clamp, evaluating each argument once. */
#ifndef KSTUB_LINUX_MINMAX_H
#define KSTUB_LINUX_MINMAX_H

/* distinct pointer types warn, as in the kernel, when the types differ */
#define __kstub_typecheck(x, y) ((void)(&(x) == &(y)))

/* Both arguments are copied before the test, so min(i++, n) steps i once. */
#define __kstub_cmp(x, y, op)						\
	({								\
		__typeof__(x) __x = (x);				\
		__typeof__(y) __y = (y);				\
		__kstub_typecheck(__x, __y);				\
		__x op __y ? __x : __y;					\
	})

#define min(x, y)	__kstub_cmp(x, y, <)
#define max(x, y)	__kstub_cmp(x, y, >)

/* Converts before comparing, so mixed types don't warn, but type must hold both values:
   min_t(unsigned char, 256, 5) compares 0 with 5 and gives 0. */
#define min_t(type, x, y)						\
	({								\
		type __mx = (x);					\
		type __my = (y);					\
		__mx < __my ? __mx : __my;				\
	})
#define max_t(type, x, y)						\
	({								\
		type __mx = (x);					\
		type __my = (y);					\
		__mx > __my ? __mx : __my;				\
	})

/* Expects lo <= hi; lo is tested first, so clamp(1, 5, 3) gives 5. */
#define clamp(val, lo, hi)						\
	({								\
		__typeof__(val) __cv = (val);				\
		__typeof__(lo) __cl = (lo);				\
		__typeof__(hi) __ch = (hi);				\
		__kstub_typecheck(__cv, __cl);				\
		__kstub_typecheck(__cv, __ch);				\
		__cv < __cl ? __cl : (__cv > __ch ? __ch : __cv);	\
	})

/* Here hi is applied last, so clamp_t(int, 1, 5, 3) gives 3. */
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)

#endif
