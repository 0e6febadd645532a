// Operating-system services: dynamic loading, process and thread ids, heap strings and atomic
// counting. The loaders return 0 on success.
#pragma once

#include <cstdint>

// Loads with every symbol bound at once and none made global. On failure *handle is null, the
// result is non-zero and dlerror() gives the loader's reason.
int txv_load_library(const char* path, void** handle);
int txv_get_func_address(void* handle, const char* name, void** function);
int txv_free_library(void* handle);

// The process id (32 bits) and the calling thread's kernel id.
int txv_getpid();
std::uint64_t txv_gettid();

// A heap copy of a C string (null for null, or when memory runs out), released with txv_free; the
// context is reserved and may be null.
char* txv_strdup(const char* text, void* context);
void txv_free(void* memory, void* context);

// Adds delta atomically and returns the value before the addition.
std::int64_t txv_atomic_swap_deprecated(std::int64_t* target, std::int64_t delta);
