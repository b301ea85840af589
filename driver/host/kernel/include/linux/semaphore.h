/* Host stand-in: counting semaphores; see kstub.h for the failure switch. */
#ifndef KSTUB_LINUX_SEMAPHORE_H
#define KSTUB_LINUX_SEMAPHORE_H

#include <linux/types.h>

struct semaphore {
	int count;
	int initial;
};

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
/* 0 once taken; -EINTR when a signal ends the wait */
int down_interruptible(struct semaphore *sem);
/* 0 once taken; 1 when it is not free */
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);

#endif
