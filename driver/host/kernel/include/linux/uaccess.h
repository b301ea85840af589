/*
 * Host stand-in: user memory.  __user pointers are plain pointers; each
 * access is checked against the fault ranges set through kstub.h.
 */
#ifndef KSTUB_LINUX_UACCESS_H
#define KSTUB_LINUX_UACCESS_H

#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/types.h>

/* 0 or -EFAULT; the value is little-endian in the low bytes of *val */
int kstub_get_user(u64 *val, const void __user *uptr, size_t size);
int kstub_put_user(void __user *uptr, const void *src, size_t size);
/* the number of bytes not copied */
unsigned long kstub_copy_from_user(void *to, const void __user *from,
				   unsigned long n);
unsigned long kstub_copy_to_user(void __user *to, const void *from,
				 unsigned long n);
int kstub_access_ok(const void __user *addr, unsigned long size);

#define access_ok(addr, size)	kstub_access_ok((addr), (size))

/* on a fault the destination is zeroed, as in the kernel */
#define get_user(x, ptr)						\
	({								\
		u64 __gu_val = 0;					\
		int __gu_err = kstub_get_user(&__gu_val, (ptr),		\
					      sizeof(*(ptr)));		\
		(x) = (__typeof__(*(ptr)))__gu_val;			\
		__gu_err;						\
	})

#define put_user(x, ptr)						\
	({								\
		__typeof__(*(ptr)) __pu_val = (x);			\
		kstub_put_user((ptr), &__pu_val, sizeof(__pu_val));	\
	})

#define __get_user(x, ptr)	get_user(x, ptr)
#define __put_user(x, ptr)	put_user(x, ptr)

static inline unsigned long copy_from_user(void *to, const void __user *from,
					   unsigned long n)
{
	return kstub_copy_from_user(to, from, n);
}

static inline unsigned long copy_to_user(void __user *to, const void *from,
					 unsigned long n)
{
	return kstub_copy_to_user(to, from, n);
}

#endif
