// Clang's thread-safety annotations: a lock is a capability, and the state it guards
// names it, so that `-Wthread-safety` (make lint) finds an access made without it.
// Other compilers see nothing of them.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define THREAD_ANNOTATION(attribute)
#endif

#define CAPABILITY(kind) THREAD_ANNOTATION(capability(kind))
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
#define REQUIRES(lock) THREAD_ANNOTATION(requires_capability(lock))
#define ACQUIRE(lock) THREAD_ANNOTATION(acquire_capability(lock))
#define RELEASE(lock) THREAD_ANNOTATION(release_capability(lock))
// For the few functions that are the lock's own operations, which the analysis cannot
// see into.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
