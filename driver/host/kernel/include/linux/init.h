/* Host stand-in: init/exit annotations (nothing is discarded here). */
#ifndef KSTUB_LINUX_INIT_H
#define KSTUB_LINUX_INIT_H

#include <linux/compiler.h>

#define __init	__cold
#define __exit	__cold
#define __initdata
#define __exitdata

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

#endif
