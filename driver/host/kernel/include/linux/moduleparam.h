/*
 * Host stand-in: module parameters, arrays of strings (charp) only.  Each
 * joins a list of its translation unit's own; the host loader, built in
 * the same unit as the module, fills them from a parameter string at each
 * load, as the kernel does from insmod's arguments.
 */
#ifndef KSTUB_LINUX_MODULEPARAM_H
#define KSTUB_LINUX_MODULEPARAM_H

#include <linux/compiler.h>
#include <linux/kernel.h>

struct kstub_param {
	const char *name;
	char **values;
	unsigned int max;
	unsigned int *count;	/* NULL when the module asks for none */
	struct kstub_param *next;
};

static struct kstub_param *kstub_params __maybe_unused;

#define __kstub_param_type_charp	char *

#define module_param_array(name, type, nump, perm)			\
	_Static_assert(__builtin_types_compatible_p(			\
			       __typeof__((name)[0]), __kstub_param_type_##type), \
		       #name ": only charp arrays are stood in for");	\
	static struct kstub_param __kstub_param_##name = {		\
		#name, (name), ARRAY_SIZE(name), (nump), NULL		\
	};								\
	__attribute__((constructor)) static void __kstub_param_add_##name(void) \
	{								\
		__kstub_param_##name.next = kstub_params;		\
		kstub_params = &__kstub_param_##name;			\
	}

#define MODULE_PARM_DESC(name, text)	MODULE_INFO(parm, #name ":" text)

#endif
