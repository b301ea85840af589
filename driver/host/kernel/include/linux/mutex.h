/* Host stand-in: mutexes, held by one caller at a time (no one waits). */
#ifndef KSTUB_LINUX_MUTEX_H
#define KSTUB_LINUX_MUTEX_H

struct mutex {
	int kstub_held;
};

void mutex_init(struct mutex *lock);
/* may sleep; taking a mutex held already is a bug (it would never return) */
void mutex_lock(struct mutex *lock);
/* releasing a mutex not held is a bug */
void mutex_unlock(struct mutex *lock);

#endif
