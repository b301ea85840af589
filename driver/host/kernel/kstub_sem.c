// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Semaphores and raw spinlocks, the kernel-facing half: the count in the
 * module's struct.  Who holds them, and the waits, are kstub_sem.cpp's.
 * Mutexes are only held or not.
 */

#include <linux/mutex.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>

#include "kstub_bridge.h"

void sema_init(struct semaphore *sem, int val)
{
	kstub_core_trace("sema_init");
	sem->initial = val;
	kstub_core_sem_init(&sem->count, val);
}

void down(struct semaphore *sem)
{
	kstub_core_down(&sem->count, 0);
}

int down_interruptible(struct semaphore *sem)
{
	return kstub_core_down(&sem->count, 1);
}

int down_trylock(struct semaphore *sem)
{
	return kstub_core_down(&sem->count, 2);
}

void up(struct semaphore *sem)
{
	kstub_core_up(&sem->count);
}

#define KSTUB_SPIN_SETUP	0x7370696e	/* "spin" */

void raw_spin_lock_init(raw_spinlock_t *lock)
{
	lock->kstub_setup = KSTUB_SPIN_SETUP;
	kstub_core_spin_init(lock);
}

void kstub_raw_spin_lock(raw_spinlock_t *lock, bool irqsave)
{
	if (lock->kstub_setup != KSTUB_SPIN_SETUP) {
		kstub_core_bug("spin lock never initialised");
		return;
	}
	kstub_core_spin_lock(lock, irqsave);
}

void raw_spin_unlock(raw_spinlock_t *lock)
{
	if (lock->kstub_setup == KSTUB_SPIN_SETUP)
		kstub_core_spin_unlock(lock);
}

void mutex_init(struct mutex *lock)
{
	lock->kstub_held = 0;
}

void mutex_lock(struct mutex *lock)
{
	kstub_core_might_sleep("mutex_lock");
	if (lock->kstub_held)
		kstub_core_bug("mutex_lock of a mutex held already");
	lock->kstub_held = 1;
}

void mutex_unlock(struct mutex *lock)
{
	if (!lock->kstub_held)
		kstub_core_bug("mutex_unlock of a mutex not held");
	lock->kstub_held = 0;
}
