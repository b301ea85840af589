/*
 * Host stand-in: a module is one image with the entry points init_module and
 * cleanup_module, aliases of the functions named by module_init/module_exit.
 * The module's build (here the host loader) defines __this_module.
 * Module information and parameters: moduleparam.h.
 */
#ifndef KSTUB_LINUX_MODULE_H
#define KSTUB_LINUX_MODULE_H

#include <linux/compiler.h>
#include <linux/init.h>
#include <linux/moduleparam.h>

struct module {
	const char *name;
};

extern struct module __this_module;
#define THIS_MODULE (&__this_module)

extern int init_module(void);
extern void cleanup_module(void);

#define module_init(initfn)						\
	static inline initcall_t __maybe_unused __inittest(void)	\
	{ return initfn; }						\
	int init_module(void) __copy(initfn) __attribute__((__alias__(#initfn)))

#define module_exit(exitfn)						\
	static inline exitcall_t __maybe_unused __exittest(void)	\
	{ return exitfn; }						\
	void cleanup_module(void) __copy(exitfn) __attribute__((__alias__(#exitfn)))

#define MODULE_LICENSE(x)	MODULE_INFO(license, x)
#define MODULE_VERSION(x)	MODULE_INFO(version, x)
#define MODULE_DESCRIPTION(x)	MODULE_INFO(description, x)
#define MODULE_AUTHOR(x)	MODULE_INFO(author, x)
#define MODULE_ALIAS(x)		MODULE_INFO(alias, x)

#endif
