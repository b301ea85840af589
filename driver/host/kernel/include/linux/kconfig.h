/*
 * Host stand-in: the configuration tests.  A module's build defines the
 * options it is built with as 1 (CONFIG_LEDS_CLASS=1, or
 * CONFIG_LEDS_CLASS_MODULE=1 for a class built as a module, then MODULE
 * for the module itself), as the kernel's autoconf.h does.
 */
#ifndef KSTUB_LINUX_KCONFIG_H
#define KSTUB_LINUX_KCONFIG_H

/* 1 when the option is defined as 1, else 0: "1" becomes a second argument */
#define __kstub_second_one_1		0,
#define __kstub_second(ignored, val, ...) val
#define __kstub_defined_test(junk)	__kstub_second(junk 1, 0, 0)
#define __kstub_defined_paste(val)	__kstub_defined_test(__kstub_second_one_##val)
#define __kstub_defined(option)		__kstub_defined_paste(option)

#define IS_BUILTIN(option)	__kstub_defined(option)
#define IS_MODULE(option)	__kstub_defined(option##_MODULE)
#define IS_ENABLED(option)	(IS_BUILTIN(option) || IS_MODULE(option))
/* a module reaches what is built in, or built as a module too */
#define IS_REACHABLE(option)						\
	(IS_BUILTIN(option) || (IS_MODULE(option) && __kstub_defined(MODULE)))

#endif
