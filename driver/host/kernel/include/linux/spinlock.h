/*
 * Host stand-in: raw spinlocks, a mutex each.  Sleeping while one is held
 * is a bug, and so is one lock taken both in a hard-interrupt timer
 * callback and elsewhere without disabling interrupts (lockdep's
 * inconsistent lock state).  The flags word carries nothing here.
 */
#ifndef KSTUB_LINUX_SPINLOCK_H
#define KSTUB_LINUX_SPINLOCK_H

#include <linux/types.h>

typedef struct {
	u32 kstub_setup;	/* set by raw_spin_lock_init */
} raw_spinlock_t;

void raw_spin_lock_init(raw_spinlock_t *lock);
void kstub_raw_spin_lock(raw_spinlock_t *lock, bool irqsave);
void raw_spin_unlock(raw_spinlock_t *lock);

static inline void raw_spin_lock(raw_spinlock_t *lock)
{
	kstub_raw_spin_lock(lock, false);
}

#define raw_spin_lock_irqsave(lock, flags)				\
	do {								\
		(flags) = 0;						\
		kstub_raw_spin_lock((lock), true);			\
	} while (0)

#define raw_spin_unlock_irqrestore(lock, flags)				\
	do {								\
		(void)(flags);						\
		raw_spin_unlock(lock);					\
	} while (0)

#endif
