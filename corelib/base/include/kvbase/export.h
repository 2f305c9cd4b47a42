/* Marks the C names that the core library exports. Everything else built with
 * -fvisibility=hidden stays internal to the library that holds it. */
#ifndef KVBASE_EXPORT_H
#define KVBASE_EXPORT_H

#define KV_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KV_BEGIN_C extern "C" {
#define KV_END_C }
#else
#define KV_BEGIN_C
#define KV_END_C
#endif

#endif
