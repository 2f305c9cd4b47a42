/* Process environment, the installation settings lookup (environment first,
 * then the settings store) and the exit helpers of the command-line tools.
 *
 * Threading: environment and store access are serialised by one settings
 * mutex. Pointers returned into the environment stay valid for the life of
 * the process; the store read buffer is per thread.
 */
#ifndef KVBASE_SETTINGS_H
#define KVBASE_SETTINGS_H

#include "kvbase/export.h"
#include "kvbase/status.h"

KV_BEGIN_C

/* Largest store value, terminator included; longer values are not found. */
#define KVS_REGISTRY_VALUE_MAX 512

/* Puts name=value into the process environment. SS NORMAL, SS ABORT when the
 * environment refuses it (empty name or a name holding '='), SS INSFMEM when
 * memory is short. */
KV_EXPORT KvStatus kvs_setenv(const char* name, const char* value);
/* The environment's value or null. */
KV_EXPORT const char* kvs_getenv(const char* name);
/* The environment's value; else the store's value, which is then put into the
 * environment so later lookups and child processes see it. Returns the
 * environment's copy, or null. */
KV_EXPORT const char* kvs_getenv_registry(const char* name);
/* The store's value in a per-thread buffer of KVS_REGISTRY_VALUE_MAX bytes
 * (overwritten by the thread's next read), or null when the store cannot be
 * opened (a warning line goes to standard error) or the value is missing or
 * too long. */
KV_EXPORT char* getinKorvaneRegistryKey(const char* name);
/* Writes the value into the store; 1 on success, 0 on failure. */
KV_EXPORT int setinKorvaneRegistryKey(const char* name, const char* text);
/* Deletes the value from the store; 1 on success, 0 on failure. */
KV_EXPORT int unsetinKorvaneRegistryKey(const char* name);

/* Prints text and a line end to standard output and exits with status 1. */
KV_EXPORT __attribute__((noreturn)) void exit_error(const char* text);
/* Prints the usage complaint and usage to standard output, exits with 1. */
KV_EXPORT __attribute__((noreturn)) void exit_insuf_args(const char* usage);

KV_END_C

#endif
