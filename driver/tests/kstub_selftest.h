// Plain-C face of kstub_selftest_module.c.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KST_TIMERS 3
/* what kst_fired() lists for a run of the hrtimer */
#define KST_HRTIMER 10

enum kst_case {
	KST_ADD_PENDING_TIMER,
	KST_ADD_UNSET_TIMER,
	KST_STORE_AFTER_UNMAP,
	KST_STORE_OUTSIDE_BLOCK,
	KST_USER_ACCESS_IN_TIMER,
	KST_DOWN_IN_TIMER,
	KST_DEL_SYNC_IN_OWN_CALLBACK,
	KST_SEM_TWICE,
	KST_UP_UNHELD,
	KST_RELEASE_UNHELD_REGION,
	KST_UNREGISTER_UNKNOWN_CHRDEV,
	KST_CDEV_DEL_UNADDED,
	KST_CLASS_DESTROY_WITH_DEVICE,
	KST_LED_UNREGISTER_TWICE,
	KST_LED_SLEEPS_IN_TRIGGER,
	KST_SLEEP_UNDER_SPINLOCK,
	KST_SPIN_IRQS_ON_AND_IN_HARDIRQ,
	KST_HRTIMER_START_SOFT,
	KST_HRTIMER_FORWARD_QUEUED,
	KST_HRTIMER_CANCEL_IN_OWN_CALLBACK,
};

void kst_reset(void);
void kst_set_hook(void (*fn)(int));
void kst_timer_add(int idx, unsigned long expires);
int kst_timer_del_sync(int idx);
int kst_fired(int *out, int max);
/* the hrtimer at expires_ns, then every period_ns for restarts more runs */
void kst_hrtimer_start(unsigned long long expires_ns, unsigned long long period_ns,
		       int restarts);
int kst_hrtimer_cancel(void);
void kst_sem_init(int val);
int kst_down_interruptible(void);
void kst_up(void);
void kst_store(unsigned int offset, unsigned int value);
int kst_get_user_byte(const void *uptr, int *out);
void kst_misuse(enum kst_case what);

int printk(const char *fmt, ...);
unsigned long kstub_copy_from_user(void *to, const void *from, unsigned long n);

#ifdef __cplusplus
}
#endif
