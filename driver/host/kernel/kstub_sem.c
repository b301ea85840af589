// SPDX-License-Identifier: (GPL-2.0 OR BSD-2-Clause)
/*
 * Semaphores, the kernel-facing half: the count in the module's struct.
 * Who holds it, and the waits, are kstub_sem.cpp's.
 */

#include <linux/semaphore.h>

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
