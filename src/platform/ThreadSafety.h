#pragma once
// Which lock guards which member, and which functions need it held, written where the compiler
// checks it: clang's thread-safety analysis (-Wthread-safety, the thread-safety build of
// scripts/build.sh) reports a guarded member touched without its lock, a lock still held at the
// end of a scope, or a call that needs a lock its caller does not hold. Under other compilers the
// macros are empty.
//
// A lock type is a CAPABILITY; a guard that holds one for its scope is a SCOPED_CAPABILITY. A
// thread's own state names its CSequenceChecker (SequenceChecker.h) as its capability in the same
// way. The analysis follows a lock within one function only: a lock taken in one function and
// released in another, or one object's lock known by another name (a part's reference to its
// owner's lock), needs ASSERT_CAPABILITY at the point where it is known to be held, or, with a
// comment saying why, NO_THREAD_SAFETY_ANALYSIS on that one function.

#if defined(__clang__)
#define MOX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MOX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MOX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MOX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MOX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) MOX_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) MOX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MOX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) MOX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) MOX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MOX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MOX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) MOX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) MOX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) MOX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS MOX_THREAD_ANNOTATION(no_thread_safety_analysis)
