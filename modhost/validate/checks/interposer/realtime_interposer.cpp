// The allocator and lock interposer behind the real-time checks. Linked into
// an executable (modhost, the validator's tests), it replaces the global
// operator new and delete, the C allocation functions and the blocking lock
// functions for every library the process loads, forwards each to the C
// library, and counts the calls made while the thread's counters are armed.
//
// glibc only, and not in sanitizer builds: the sanitizers bring their own
// allocator, and Windows resolves imports per library, so nothing is
// interposed there and the real-time checks report themselves skipped.
#include <cstddef>

#if !defined(SE_SANITIZER_BUILD) && !defined(_WIN32) && defined(__GLIBC__)

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <new>

#include "core/host_call_scope.h"
#include "validate/checks/realtime_probe.h"

extern "C" {
// Notes heap and lock calls in thread-local counters and then passes them on, heap calls to
// glibc's __libc_ functions and lock calls to the next definition that dlsym finds. The heap side
// needs no lookup, which matters because dlsym may allocate while a lookup is still under way.
// Counting depends on the calling thread's own counters being armed, and se_rt_probe_counters is
// how code outside reaches them. The lock functions are looked up by a constructor before main,
// with a lookup on first use as the fallback.
void* __libc_malloc(size_t size);
void __libc_free(void* address);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* address, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

// Libraries can only bind to these definitions if the names are unmangled and visible; a C++ or
// hidden name would leave their calls with the C library.
#define SE_INTERPOSED extern "C" __attribute__((visibility("default")))

namespace {

// Each thread has its own block, so counting needs no atomics and calls from other threads do not
// mix in. With constinit no initialiser has to run first, which matters because malloc can be
// called before any constructor.
constinit thread_local SeRtProbeCounters counters{};

// The armed flag is tested first, so on an unarmed thread a call costs little more than one
// thread-local read. Calls made while insideHostCallback() holds are left out even when armed.
bool counting() { return counters.armed != 0 && !modhost::insideHostCallback(); }

// The name is stored only for the first heap event of either kind. After a counted free and then a
// malloc, releases and allocations are both 1 and firstAllocation is "free". The callers pass
// string literals, so a stored pointer stays valid.
void countAllocation(const char* function) {
  if (!counting()) return;
  if (counters.allocations++ == 0 && counters.releases == 0) counters.firstAllocation = function;
}

// Releasing null does nothing to the heap and is not counted. This shares firstAllocation with
// countAllocation, so the field names whichever came first, an allocation or a release.
void countRelease(const void* address, const char* function) {
  if (address == nullptr || !counting()) return;
  if (counters.releases++ == 0 && counters.allocations == 0) counters.firstAllocation = function;
}

// Runs before the lock function is called, so it counts attempts: a try that fails counts the same
// as a lock that is taken.
void countLock(const char* function) {
  if (!counting()) return;
  if (counters.locks++ == 0) counters.firstLock = function;
}

// The loop operator new is expected to have: ask, let the new-handler free something, ask again.
// It ends with memory, with bad_alloc when no handler is installed, or with whatever the handler
// throws.
void* allocateOrThrow(size_t size) {
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) is allowed to
  // return null, which the loop would take for a failure.
  if (size == 0) size = 1;
  while (true) {
    if (void* address = __libc_malloc(size)) return address;
    // Fetched anew on each round, since a handler may install another one or remove itself.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The same loop as allocateOrThrow over __libc_memalign. glibc frees such blocks with the ordinary
// free, so the aligned deletes below can ignore the alignment.
void* allocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  while (true) {
    if (void* address = __libc_memalign(static_cast<size_t>(alignment), size)) return address;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The C library's lock functions, found once with dlsym(RTLD_NEXT). dlsym may
// itself allocate (which goes straight to the C library here) or lock; a lock
// asked for while the same thread is still looking a function up is passed
// over, which only happens during start-up, before any other thread exists.
constinit thread_local bool resolving = false;

// Returns the cached function or looks it up on demand, for a lock call that arrives before
// resolveLockFunctions has filled the cache. The result is null while this thread is already
// inside a lookup.
template <class Function>
Function nextFunction(Function* cache, const char* name) {
  // The acquire load pairs with the release store below. Two threads that both read null look up
  // the same name and store the same address, so the repeated work does not change the outcome.
  Function function = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
  if (function != nullptr || resolving) return function;
  // Without the flag, a lock taken inside dlsym would start another lookup and recurse. One flag
  // serves every name, because the lock dlsym takes need not be the one being looked up.
  resolving = true;
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  resolving = false;
  __atomic_store_n(cache, function, __ATOMIC_RELEASE);
  return function;
}

// Makes a function type, a cache pointer and a forwarding function for each name. For sem_wait
// these are sem_wait_function, sem_wait_next and forward_sem_wait, which counts "sem_wait" and
// then calls next(semaphore). When nextFunction gives null the result is 0, the success code, and
// no lock is touched.
#define SE_FORWARD_LOCK(name, signature, call)                      \
  using name##_function = int(*) signature;                         \
  constinit name##_function name##_next = nullptr;                  \
  int forward_##name signature {                                    \
    countLock(#name);                                               \
    const name##_function next = nextFunction(&name##_next, #name); \
    return next != nullptr ? next call : 0;                         \
  }

// The parameter list and the argument list are each wrapped in parentheses, so that their commas
// do not split them into further macro arguments.
SE_FORWARD_LOCK(pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex))
SE_FORWARD_LOCK(pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex))
SE_FORWARD_LOCK(pthread_mutex_timedlock, (pthread_mutex_t * mutex, const struct timespec* until),
                (mutex, until))
SE_FORWARD_LOCK(pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
SE_FORWARD_LOCK(pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
SE_FORWARD_LOCK(pthread_rwlock_tryrdlock, (pthread_rwlock_t * lock), (lock))
SE_FORWARD_LOCK(pthread_rwlock_trywrlock, (pthread_rwlock_t * lock), (lock))
SE_FORWARD_LOCK(pthread_rwlock_timedrdlock, (pthread_rwlock_t * lock, const struct timespec* until),
                (lock, until))
SE_FORWARD_LOCK(pthread_rwlock_timedwrlock, (pthread_rwlock_t * lock, const struct timespec* until),
                (lock, until))
SE_FORWARD_LOCK(pthread_spin_lock, (pthread_spinlock_t * lock), (lock))
SE_FORWARD_LOCK(pthread_spin_trylock, (pthread_spinlock_t * lock), (lock))
SE_FORWARD_LOCK(sem_wait, (sem_t * semaphore), (semaphore))
SE_FORWARD_LOCK(sem_trywait, (sem_t * semaphore), (semaphore))
SE_FORWARD_LOCK(sem_timedwait, (sem_t * semaphore, const struct timespec* until),
                (semaphore, until))

#undef SE_FORWARD_LOCK

// Looks every lock function up before main, while the process has one thread.
[[gnu::constructor(101)]] void resolveLockFunctions() {
  // Called for the cached pointer, so the results are dropped. Priorities up to 100 are reserved
  // for the implementation; 101 therefore runs ahead of the executable's constructors that have a
  // higher number or none. A lock function added to the list above needs a line here too, or its
  // lookup waits for the first call.
  nextFunction(&pthread_mutex_lock_next, "pthread_mutex_lock");
  nextFunction(&pthread_mutex_trylock_next, "pthread_mutex_trylock");
  nextFunction(&pthread_mutex_timedlock_next, "pthread_mutex_timedlock");
  nextFunction(&pthread_rwlock_rdlock_next, "pthread_rwlock_rdlock");
  nextFunction(&pthread_rwlock_wrlock_next, "pthread_rwlock_wrlock");
  nextFunction(&pthread_rwlock_tryrdlock_next, "pthread_rwlock_tryrdlock");
  nextFunction(&pthread_rwlock_trywrlock_next, "pthread_rwlock_trywrlock");
  nextFunction(&pthread_rwlock_timedrdlock_next, "pthread_rwlock_timedrdlock");
  nextFunction(&pthread_rwlock_timedwrlock_next, "pthread_rwlock_timedwrlock");
  nextFunction(&pthread_spin_lock_next, "pthread_spin_lock");
  nextFunction(&pthread_spin_trylock_next, "pthread_spin_trylock");
  nextFunction(&sem_wait_next, "sem_wait");
  nextFunction(&sem_trywait_next, "sem_trywait");
  nextFunction(&sem_timedwait_next, "sem_timedwait");
}

}  // namespace

// The address is that of the calling thread's block. A thread must therefore ask for itself, and
// the pointer must not be used after that thread has ended.
SE_INTERPOSED SeRtProbeCounters* se_rt_probe_counters(void) { return &counters; }

// ---------------------------------------------------------------- C heap ---

SE_INTERPOSED void* malloc(size_t size) noexcept {
  countAllocation("malloc");
  return __libc_malloc(size);
}

SE_INTERPOSED void free(void* address) noexcept {
  countRelease(address, "free");
  __libc_free(address);
}

SE_INTERPOSED void* calloc(size_t count, size_t size) noexcept {
  countAllocation("calloc");
  return __libc_calloc(count, size);
}

// One call counts as one allocation whatever the arguments; a block that is moved or given up
// inside realloc does not add to the releases.
SE_INTERPOSED void* realloc(void* address, size_t size) noexcept {
  countAllocation("realloc");
  return __libc_realloc(address, size);
}

SE_INTERPOSED void* reallocarray(void* address, size_t count, size_t size) noexcept {
  countAllocation("reallocarray");
  size_t total = 0;
  // With a 64-bit size_t, a count and size of 2^32 each multiply to 2^64, which wraps to 0 and
  // would ask for an empty block. On overflow the old block is left as it was, and the call has
  // still been counted.
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(address, total);
}

SE_INTERPOSED void* memalign(size_t alignment, size_t size) noexcept {
  countAllocation("memalign");
  return __libc_memalign(alignment, size);
}

SE_INTERPOSED void* aligned_alloc(size_t alignment, size_t size) noexcept {
  countAllocation("aligned_alloc");
  return __libc_memalign(alignment, size);
}

SE_INTERPOSED int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  countAllocation("posix_memalign");
  // A power of two shares no bit with the number below it: 32 & 31 is 0 and passes, 24 & 23 is 16
  // and is refused. Zero is already caught by the comparison with the pointer size.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* address = __libc_memalign(alignment, size);
  // Errors go back as the return value, and *result is written only on success.
  if (address == nullptr) return ENOMEM;
  *result = address;
  return 0;
}

SE_INTERPOSED void* valloc(size_t size) noexcept {
  countAllocation("valloc");
  return __libc_valloc(size);
}

SE_INTERPOSED void* pvalloc(size_t size) noexcept {
  countAllocation("pvalloc");
  return __libc_pvalloc(size);
}

// ------------------------------------------------------- C++ heap ---

void* operator new(size_t size) {
  countAllocation("operator new");
  return allocateOrThrow(size);
}
// Goes to the helper and not through operator new, so that an array allocation is counted once and
// under its own name.
void* operator new[](size_t size) {
  countAllocation("operator new[]");
  return allocateOrThrow(size);
}
// Cannot use allocateOrThrow, whose bad_alloc would end the program on leaving a noexcept
// function; null is returned to the caller instead.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  countAllocation("operator new");
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  countAllocation("operator new[]");
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  countAllocation("operator new");
  return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  countAllocation("operator new[]");
  return allocateAlignedOrThrow(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  countAllocation("operator new");
  return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  countAllocation("operator new[]");
  return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

// All the operator new forms here draw on the glibc heap, so __libc_free suits every delete form,
// and the size, alignment and nothrow arguments below go unused. An allocation function that used
// another heap would break this pairing.
void operator delete(void* address) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}
void operator delete(void* address, const std::nothrow_t&) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address, const std::nothrow_t&) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}
void operator delete(void* address, size_t) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address, size_t) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}
void operator delete(void* address, std::align_val_t) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address, std::align_val_t) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}
void operator delete(void* address, size_t, std::align_val_t) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address, size_t, std::align_val_t) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}
void operator delete(void* address, std::align_val_t, const std::nothrow_t&) noexcept {
  countRelease(address, "operator delete");
  __libc_free(address);
}
void operator delete[](void* address, std::align_val_t, const std::nothrow_t&) noexcept {
  countRelease(address, "operator delete[]");
  __libc_free(address);
}

// ---------------------------------------------------------------- locks ---

SE_INTERPOSED int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  // The forwarding function calls through the cached pointer. Calling pthread_mutex_lock by name
  // there would come straight back to this wrapper.
  return forward_pthread_mutex_lock(mutex);
}
// The try forms are counted like the waiting ones, so firstLock may name a call that never waits.
SE_INTERPOSED int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  return forward_pthread_mutex_trylock(mutex);
}
SE_INTERPOSED int pthread_mutex_timedlock(pthread_mutex_t* mutex,
                                          const struct timespec* until) noexcept {
  return forward_pthread_mutex_timedlock(mutex, until);
}
SE_INTERPOSED int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
  return forward_pthread_rwlock_rdlock(lock);
}
SE_INTERPOSED int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
  return forward_pthread_rwlock_wrlock(lock);
}
SE_INTERPOSED int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock) noexcept {
  return forward_pthread_rwlock_tryrdlock(lock);
}
SE_INTERPOSED int pthread_rwlock_trywrlock(pthread_rwlock_t* lock) noexcept {
  return forward_pthread_rwlock_trywrlock(lock);
}
SE_INTERPOSED int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock,
                                             const struct timespec* until) noexcept {
  return forward_pthread_rwlock_timedrdlock(lock, until);
}
SE_INTERPOSED int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock,
                                             const struct timespec* until) noexcept {
  return forward_pthread_rwlock_timedwrlock(lock, until);
}
SE_INTERPOSED int pthread_spin_lock(pthread_spinlock_t* lock) noexcept {
  return forward_pthread_spin_lock(lock);
}
SE_INTERPOSED int pthread_spin_trylock(pthread_spinlock_t* lock) noexcept {
  return forward_pthread_spin_trylock(lock);
}
// sem_wait and sem_timedwait carry no noexcept, unlike their neighbours: glibc declares them
// without it because they are cancellation points, and the definitions have to agree with the
// header.
SE_INTERPOSED int sem_wait(sem_t* semaphore) { return forward_sem_wait(semaphore); }
SE_INTERPOSED int sem_trywait(sem_t* semaphore) noexcept { return forward_sem_trywait(semaphore); }
SE_INTERPOSED int sem_timedwait(sem_t* semaphore, const struct timespec* until) {
  return forward_sem_timedwait(semaphore, until);
}

#endif
