// Clang's thread-safety attributes, so that the compiler checks which lock guards which field and
// which function needs which lock held (scripts/lint compiles with -Wthread-safety). Other compilers
// see nothing.
#pragma once

#if defined(__clang__)
#define TXV_THREAD_ATTRIBUTE(attribute) __attribute__((attribute))
#else
#define TXV_THREAD_ATTRIBUTE(attribute)
#endif

// A lock type, and a scope guard that holds one from its construction to its destruction.
#define TXV_CAPABILITY(kind) TXV_THREAD_ATTRIBUTE(capability(kind))
#define TXV_SCOPED_CAPABILITY TXV_THREAD_ATTRIBUTE(scoped_lockable)

// A field read and written only with the lock held; for a pointer, what it points to.
#define TXV_GUARDED_BY(lock) TXV_THREAD_ATTRIBUTE(guarded_by(lock))
#define TXV_PT_GUARDED_BY(lock) TXV_THREAD_ATTRIBUTE(pt_guarded_by(lock))

// A function called with the locks held, and one that takes or gives back a lock for its caller.
#define TXV_REQUIRES(...) TXV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TXV_ACQUIRE(...) TXV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TXV_RELEASE(...) TXV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TXV_TRY_ACQUIRE(...) TXV_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

// A function whose locking the analysis cannot follow (a lock held beyond the function, taken or
// not at run time); its comment says why it is right.
#define TXV_NO_THREAD_SAFETY_ANALYSIS TXV_THREAD_ATTRIBUTE(no_thread_safety_analysis)
