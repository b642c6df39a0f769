/*
 * Counts what a thread allocates, frees, waits for and reads or writes while a ThreadCounter lives
 * on it. The global operator new and delete, and without a sanitizer also the malloc family and
 * many blocking and file calls of the C library, are defined here as wrappers that count first and
 * then hand on to the real function. All totals and switches are thread-local, so threads never
 * see each other's counts. Each event goes to the normal or the foreign bucket, and Trace can
 * print the stack that caused it.
 */
#include "tools/harness/ThreadCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <execinfo.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers put their own versions under malloc, the locks and the file calls. In such builds
// only operator new and delete are counted here, so waits and file calls stay at 0.
#define TONVEXA_COUNT_EVERYTHING 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
// Clang announces its sanitizers through __has_feature, GCC through the macros tested above. The
// test sits in an #if of its own because a compiler without __has_feature could not parse it in a
// combined condition.
#define TONVEXA_COUNT_EVERYTHING 0
#endif
#endif
#ifndef TONVEXA_COUNT_EVERYTHING
#define TONVEXA_COUNT_EVERYTHING 1
#endif

#if TONVEXA_COUNT_EVERYTHING
#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <type_traits>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>

// glibc's own allocator, under the names it exports for allocators that wrap it.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);
extern "C" void* __libc_valloc (std::size_t);
extern "C" void* __libc_pvalloc (std::size_t);
extern "C" void __libc_free (void*);
#endif

namespace thread_counter_detail
{
// Plain thread-locals of the executable: reading them never allocates or runs a constructor,
// which matters inside malloc. Initial-exec: no lazy allocation of the thread's block.
__attribute__ ((tls_model ("initial-exec"))) thread_local int depth = 0;
// A switch and not a depth: one Resume ends the pause however many times Pause was called.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool paused = false;
// Totals since the outermost ThreadCounter of this thread began or Reset was last called.
__attribute__ ((tls_model ("initial-exec"))) thread_local tonvexa::counting::Counts counts;
// What the thread did inside foreign code (EnterForeignCode to LeaveForeignCode), kept apart.
__attribute__ ((tls_model ("initial-exec"))) thread_local tonvexa::counting::Counts foreignCounts;
// A depth, so foreign sections may nest; events return to the normal bucket only after the
// outermost section is left.
__attribute__ ((tls_model ("initial-exec"))) thread_local int foreignDepth = 0;

// Every wrapper asks this first, so a thread without a ThreadCounter pays for little more than a
// thread-local test.
inline bool Counting() noexcept { return depth > 0 && ! paused; }
// The bucket a counted event goes to.
inline tonvexa::counting::Counts& Bucket() noexcept { return foreignDepth > 0 ? foreignCounts : counts; }

// TONVEXA_COUNT_TRACE=<n>: the stacks of the first n counted events of the process go to
// standard error, to find what a counted thread did.
void Trace (const char* what) noexcept;

// Called before the allocation is tried, so a request that fails is counted as well.
inline void CountAllocation() noexcept
{
    if (Counting())
    {
        ++Bucket().allocations;
        Trace ("allocation");
    }
}
// Freeing a null pointer does nothing and is not counted.
inline void CountFree (const void* pointer) noexcept
{
    if (pointer != nullptr && Counting())
    {
        ++Bucket().frees;
        Trace ("free");
    }
}

#if TONVEXA_COUNT_EVERYTHING
// Operator new goes straight to glibc. Through malloc it would reach the wrapper below, and each
// `new` would count as two allocations.
inline void* RawMalloc (std::size_t size) noexcept { return __libc_malloc (size); }
inline void* RawAligned (std::size_t alignment, std::size_t size) noexcept { return __libc_memalign (alignment, size); }
inline void RawFree (void* pointer) noexcept { __libc_free (pointer); }
#else
// Under a sanitizer the memory has to come from the ordinary functions, so that the sanitizer sees
// it.
inline void* RawMalloc (std::size_t size) noexcept { return std::malloc (size); }
// The size is rounded up to the next multiple: 20 bytes at alignment 16 become (20 + 15) / 16 * 16
// = 32.
inline void* RawAligned (std::size_t alignment, std::size_t size) noexcept
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}
inline void RawFree (void* pointer) noexcept { std::free (pointer); }
#endif

// Runs inside malloc, free and the other wrappers, so whatever it calls can come back into them.
// It is called only when Counting() was true, which means that `paused` was false on entry and
// setting it to false at the end restores the old state.
void Trace (const char* what) noexcept
{
    // A constant initial value, so the static needs no guard, whose locking would be unwelcome
    // inside malloc.
    static std::atomic<int> remaining { -1 }; // -1: the variable not read yet
    int left = remaining.load (std::memory_order_relaxed);
    if (left == -1)
    {
        // getenv and atoi run with counting off, so nothing they do is counted or leads back here.
        paused = true;
        const char* text = std::getenv ("TONVEXA_COUNT_TRACE");
        // An unset variable or one that is not a number gives 0, which turns tracing off.
        left = text != nullptr ? std::atoi (text) : 0;
        remaining.store (left, std::memory_order_relaxed);
        paused = false;
    }
    if (left <= 0 || remaining.fetch_sub (1, std::memory_order_relaxed) <= 0)
        return;
    // Counting stays off while the stack is written (backtrace may allocate on first use).
    paused = true;
    // On the stack, and therefore at most 48 levels of the call chain are shown.
    void* frames[48];
    const int count = backtrace (frames, 48);
    std::fprintf (stderr, "--- counted %s\n", what);
    // Writes straight to descriptor 2 and, unlike backtrace_symbols, returns no allocated array.
    // Standard error is unbuffered, so the heading above comes out before the stack.
    backtrace_symbols_fd (frames, count, 2);
    paused = false;
}

// Common body of the plain forms of operator new. A request for 0 bytes asks for 1, because
// operator new must return a non-null pointer while malloc(0) may return null.
void* New (std::size_t size)
{
    CountAllocation();
    if (void* p = RawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// As New, for types with a larger alignment. The block can be released with the plain free, so
// Delete serves both kinds.
void* NewAligned (std::size_t size, std::align_val_t alignment)
{
    CountAllocation();
    if (void* p = RawAligned ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Common body of every operator delete below. It must release through the counterpart of RawMalloc
// and RawAligned; through the free wrapper the event would be counted twice.
void Delete (void* pointer) noexcept
{
    CountFree (pointer);
    RawFree (pointer);
}
} // namespace thread_counter_detail

namespace tonvexa::counting
{
// `outermost` is settled before the depth rises. Only a counter made at depth 0 clears the totals,
// so one made inside another counter's scope leaves the outer counts untouched and adds to them.
ThreadCounter::ThreadCounter() noexcept : outermost (thread_counter_detail::depth == 0)
{
    if (outermost)
        Reset();
    ++thread_counter_detail::depth;
}

// Must run on the thread that made the counter, as the depth is thread-local. The totals stay
// until the next outermost counter or a Reset clears them.
ThreadCounter::~ThreadCounter() { --thread_counter_detail::depth; }

// A copy of the calling thread's totals. A nested counter also sees what happened before it was
// made; for its own share, take the difference of two reads.
Counts ThreadCounter::Read() const noexcept { return thread_counter_detail::counts; }
Counts ThreadCounter::ReadForeign() const noexcept { return thread_counter_detail::foreignCounts; }
// Clears both buckets of the calling thread. The totals are shared, so calling this on a nested
// counter also clears what the outer one has gathered.
void ThreadCounter::Reset() noexcept
{
    thread_counter_detail::counts = {};
    thread_counter_detail::foreignCounts = {};
}
// Pauses the calling thread for all its counters, nested or not; other threads go on counting.
void ThreadCounter::Pause() noexcept { thread_counter_detail::paused = true; }
void ThreadCounter::Resume() noexcept { thread_counter_detail::paused = false; }

// Lets a caller tell a count of 0 waits or file calls from a build that does not count them.
bool CountsEverything() noexcept { return TONVEXA_COUNT_EVERYTHING != 0; }

// Enter and Leave must pair up on the same thread; a forgotten Leave would send all later events
// of the thread to the foreign bucket. They choose the bucket only: without a live ThreadCounter
// nothing is counted.
void EnterForeignCode() noexcept { ++thread_counter_detail::foreignDepth; }
void LeaveForeignCode() noexcept { --thread_counter_detail::foreignDepth; }
} // namespace tonvexa::counting

// --- operator new and delete ---------------------------------------------------------------------

void* operator new (std::size_t size) { return thread_counter_detail::New (size); }
void* operator new[] (std::size_t size) { return thread_counter_detail::New (size); }
// The nothrow form must report failure as null, so the bad_alloc from New is caught here; letting
// it out of a noexcept function would end the program.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return thread_counter_detail::New (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
// The compiler picks these forms for types whose alignment is above the default of operator new.
void* operator new (std::size_t size, std::align_val_t alignment) { return thread_counter_detail::NewAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return thread_counter_detail::NewAligned (size, alignment);
}
// All forms of delete end in the same Delete. Every block comes from the same allocator, which
// finds the size by itself, so the size and alignment arguments of the forms below are ignored.
void operator delete (void* p) noexcept { thread_counter_detail::Delete (p); }
void operator delete[] (void* p) noexcept { thread_counter_detail::Delete (p); }
void operator delete (void* p, std::size_t) noexcept { thread_counter_detail::Delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { thread_counter_detail::Delete (p); }
// Reached when a constructor throws in a nothrow new expression and the memory has to be given
// back.
void operator delete (void* p, const std::nothrow_t&) noexcept { thread_counter_detail::Delete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { thread_counter_detail::Delete (p); }
void operator delete (void* p, std::align_val_t) noexcept { thread_counter_detail::Delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { thread_counter_detail::Delete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { thread_counter_detail::Delete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { thread_counter_detail::Delete (p); }

#if TONVEXA_COUNT_EVERYTHING
// --- the malloc family ---------------------------------------------------------------------------
// JUCE's buffers and C libraries allocate with malloc, not operator new: these count them and
// hand over to glibc's allocator.

extern "C"
{
// Seen by the whole process, since the executable's definition comes first when symbols are
// resolved. It has to call __libc_malloc: malloc here would call itself without end.
void* malloc (std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_malloc (size);
}

void free (void* pointer)
{
    thread_counter_detail::CountFree (pointer);
    __libc_free (pointer);
}

// __libc_calloc clears the block and checks count * size for overflow, so neither is done here.
void* calloc (std::size_t count, std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_calloc (count, size);
}

// Counts as an allocation and, for a non-null pointer, also as a free, even if the block could
// grow in place. realloc(nullptr, 64) adds one allocation; realloc(p, 128) adds one of each.
void* realloc (void* pointer, std::size_t size)
{
    thread_counter_detail::CountAllocation();
    thread_counter_detail::CountFree (pointer);
    return __libc_realloc (pointer, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_memalign (alignment, size);
}

// Handed to memalign, whose blocks the free wrapper can release like all others.
void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_memalign (alignment, size);
}

// Reports errors by its return value and writes *result only on success.
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    // The alignment must be a multiple of the pointer size and a power of two. 24 passes the first
    // test with 8-byte pointers, but 24 & 23 is 16, so it is refused. A refused call is not
    // counted.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    thread_counter_detail::CountAllocation();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

// valloc returns page-aligned memory; pvalloc below also rounds the size up to whole pages.
void* valloc (std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size)
{
    thread_counter_detail::CountAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"

// --- calls that may block -------------------------------------------------------------------------
// Counted, then handed to the next definition (the C library's). The real functions are looked
// up on first use; two threads that race there store the same pointer.

namespace thread_counter_detail
{
// Counts the call and not the time spent: locking a free mutex adds one wait just like locking a
// held one.
inline void CountWait() noexcept
{
    if (Counting())
    {
        ++Bucket().waits;
        Trace ("wait");
    }
}

// Returns the real function behind a wrapper. Each wrapper owns its cache, so the lookup by name
// is normally paid for on its first call only.
template <typename Function>
Function Next (std::atomic<Function>& cache, const char* name) noexcept
{
    // Relaxed: every thread that looks the name up finds the same address.
    Function function = cache.load (std::memory_order_relaxed);
    if (function == nullptr)
    {
        // RTLD_NEXT searches the objects after this one. A default lookup would find the wrapper
        // itself and recurse.
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        cache.store (function, std::memory_order_relaxed);
    }
    return function;
}
} // namespace thread_counter_detail

// Defines one wrapper under the C library's own name. `parameters` and `arguments` carry their
// parentheses with them, and #name becomes the string to look up. `next` starts from a constant,
// so it needs no initialisation guard, which could itself take a lock. The count comes before the
// call, so a call that blocks for long is already counted.
#define TONVEXA_COUNTED_WAIT(result, name, parameters, arguments)                                         \
    extern "C" result name parameters                                                                      \
    {                                                                                                      \
        static std::atomic<result (*) parameters> next { nullptr };                                       \
        thread_counter_detail::CountWait();                                                                \
        return thread_counter_detail::Next (next, #name) arguments;                                       \
    }

// Each signature has to match the system header exactly, as the header's own declaration is
// visible here. For pthread_mutex_lock the macro yields a function that adds one wait and returns
// what the C library's pthread_mutex_lock returns.
TONVEXA_COUNTED_WAIT (int, pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex))
TONVEXA_COUNTED_WAIT (int, pthread_mutex_timedlock, (pthread_mutex_t * mutex, const struct timespec* deadline),
                      (mutex, deadline))
TONVEXA_COUNTED_WAIT (int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
TONVEXA_COUNTED_WAIT (int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
TONVEXA_COUNTED_WAIT (int, sem_wait, (sem_t * semaphore), (semaphore))
TONVEXA_COUNTED_WAIT (int, sem_timedwait, (sem_t * semaphore, const struct timespec* deadline), (semaphore, deadline))
TONVEXA_COUNTED_WAIT (int, sem_clockwait, (sem_t * semaphore, clockid_t clock, const struct timespec* deadline),
                      (semaphore, clock, deadline))
TONVEXA_COUNTED_WAIT (int, sched_yield, (void), ())
TONVEXA_COUNTED_WAIT (int, nanosleep, (const struct timespec* duration, struct timespec* remaining), (duration, remaining))
TONVEXA_COUNTED_WAIT (int, clock_nanosleep,
                      (clockid_t clock, int flags, const struct timespec* duration, struct timespec* remaining),
                      (clock, flags, duration, remaining))
TONVEXA_COUNTED_WAIT (int, usleep, (useconds_t microseconds), (microseconds))

#undef TONVEXA_COUNTED_WAIT

// --- file and socket calls ------------------------------------------------------------------------
// Counted like the waits. The C library's own internal calls (a stdio stream's read) do not come
// through these names, so the stream calls are wrapped as well.

namespace thread_counter_detail
{
// One per call, whatever the number of bytes and whether or not the call succeeds.
inline void CountIo() noexcept
{
    if (Counting())
    {
        ++Bucket().io;
        Trace ("file or socket call");
    }
}
} // namespace thread_counter_detail

// The same shape as the wait macro; only the counter it raises differs.
#define TONVEXA_COUNTED_IO(result, name, parameters, arguments)                                           \
    extern "C" result name parameters                                                                      \
    {                                                                                                      \
        static std::atomic<result (*) parameters> next { nullptr };                                       \
        thread_counter_detail::CountIo();                                                                  \
        return thread_counter_detail::Next (next, #name) arguments;                                       \
    }

// poll, ppoll, select and epoll_wait may block too, but they are counted as file and socket calls
// and not as waits.
TONVEXA_COUNTED_IO (ssize_t, read, (int fd, void* buffer, std::size_t size), (fd, buffer, size))
TONVEXA_COUNTED_IO (ssize_t, write, (int fd, const void* buffer, std::size_t size), (fd, buffer, size))
TONVEXA_COUNTED_IO (ssize_t, pread, (int fd, void* buffer, std::size_t size, off_t at), (fd, buffer, size, at))
TONVEXA_COUNTED_IO (ssize_t, pwrite, (int fd, const void* buffer, std::size_t size, off_t at), (fd, buffer, size, at))
TONVEXA_COUNTED_IO (ssize_t, pread64, (int fd, void* buffer, std::size_t size, off64_t at), (fd, buffer, size, at))
TONVEXA_COUNTED_IO (ssize_t, pwrite64, (int fd, const void* buffer, std::size_t size, off64_t at), (fd, buffer, size, at))
TONVEXA_COUNTED_IO (ssize_t, readv, (int fd, const struct iovec* parts, int count), (fd, parts, count))
TONVEXA_COUNTED_IO (ssize_t, writev, (int fd, const struct iovec* parts, int count), (fd, parts, count))
TONVEXA_COUNTED_IO (int, close, (int fd), (fd))
TONVEXA_COUNTED_IO (int, fsync, (int fd), (fd))
TONVEXA_COUNTED_IO (ssize_t, send, (int fd, const void* buffer, std::size_t size, int flags), (fd, buffer, size, flags))
TONVEXA_COUNTED_IO (ssize_t, sendto,
                    (int fd, const void* buffer, std::size_t size, int flags, const struct sockaddr* to, socklen_t length),
                    (fd, buffer, size, flags, to, length))
TONVEXA_COUNTED_IO (ssize_t, sendmsg, (int fd, const struct msghdr* message, int flags), (fd, message, flags))
TONVEXA_COUNTED_IO (ssize_t, recv, (int fd, void* buffer, std::size_t size, int flags), (fd, buffer, size, flags))
TONVEXA_COUNTED_IO (ssize_t, recvfrom,
                    (int fd, void* buffer, std::size_t size, int flags, struct sockaddr* from, socklen_t* length),
                    (fd, buffer, size, flags, from, length))
TONVEXA_COUNTED_IO (ssize_t, recvmsg, (int fd, struct msghdr* message, int flags), (fd, message, flags))
TONVEXA_COUNTED_IO (int, connect, (int fd, const struct sockaddr* to, socklen_t length), (fd, to, length))
TONVEXA_COUNTED_IO (int, accept, (int fd, struct sockaddr* from, socklen_t* length), (fd, from, length))
TONVEXA_COUNTED_IO (int, poll, (struct pollfd* fds, nfds_t count, int timeout), (fds, count, timeout))
TONVEXA_COUNTED_IO (int, ppoll, (struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask),
                    (fds, count, timeout, mask))
TONVEXA_COUNTED_IO (int, select, (int count, fd_set* readable, fd_set* writable, fd_set* failed, struct timeval* timeout),
                    (count, readable, writable, failed, timeout))
TONVEXA_COUNTED_IO (int, epoll_wait, (int fd, struct epoll_event* events, int count, int timeout), (fd, events, count, timeout))
TONVEXA_COUNTED_IO (FILE*, fopen, (const char* path, const char* mode), (path, mode))
TONVEXA_COUNTED_IO (FILE*, fopen64, (const char* path, const char* mode), (path, mode))
TONVEXA_COUNTED_IO (std::size_t, fread, (void* buffer, std::size_t size, std::size_t count, FILE* stream),
                    (buffer, size, count, stream))
TONVEXA_COUNTED_IO (std::size_t, fwrite, (const void* buffer, std::size_t size, std::size_t count, FILE* stream),
                    (buffer, size, count, stream))
TONVEXA_COUNTED_IO (int, fflush, (FILE* stream), (stream))
TONVEXA_COUNTED_IO (int, fclose, (FILE* stream), (stream))

#undef TONVEXA_COUNTED_IO

// open and its relatives take the mode only when they create a file.
namespace thread_counter_detail
{
// Shared end of the open wrappers. `Open` is either the shape of open or that of openat with its
// leading directory descriptor; the open wrappers pass 0 for `at`, which is then unused.
template <typename Open>
int OpenWithMode (std::atomic<Open>& cache, const char* name, int at, const char* path, int flags, mode_t mode) noexcept
{
    CountIo();
    // Decided at compile time, because the call in the other branch would not fit the function
    // type.
    if constexpr (std::is_same_v<Open, int (*) (const char*, int, ...)>)
        return Next (cache, name) (path, flags, mode);
    else
        return Next (cache, name) (at, path, flags, mode);
}

// Reading an argument that the caller did not pass is undefined, so the flags decide. O_TMPFILE
// consists of several bits, one of them shared with O_DIRECTORY: all must be set, or opening a
// plain directory would look like creating a file. Otherwise the mode is 0, which open ignores
// when it creates nothing.
inline mode_t ModeArgument (int flags, va_list arguments) noexcept
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (arguments, int) : 0;
}
} // namespace thread_counter_detail

// Written apart from the macros above because a variadic call cannot be passed on as it stands:
// the mode is taken out first and then given as an ordinary argument. Only va_end may follow once
// ModeArgument has used the list.
#define TONVEXA_COUNTED_OPEN(name)                                                                         \
    extern "C" int name (const char* path, int flags, ...)                                                 \
    {                                                                                                      \
        static std::atomic<int (*) (const char*, int, ...)> next { nullptr };                             \
        va_list arguments;                                                                                 \
        va_start (arguments, flags);                                                                       \
        const mode_t mode = thread_counter_detail::ModeArgument (flags, arguments);                        \
        va_end (arguments);                                                                                \
        return thread_counter_detail::OpenWithMode (next, #name, 0, path, flags, mode);                    \
    }
// As above, with the directory descriptor that a relative path starts from.
#define TONVEXA_COUNTED_OPENAT(name)                                                                       \
    extern "C" int name (int at, const char* path, int flags, ...)                                         \
    {                                                                                                      \
        static std::atomic<int (*) (int, const char*, int, ...)> next { nullptr };                        \
        va_list arguments;                                                                                 \
        va_start (arguments, flags);                                                                       \
        const mode_t mode = thread_counter_detail::ModeArgument (flags, arguments);                        \
        va_end (arguments);                                                                                \
        return thread_counter_detail::OpenWithMode (next, #name, at, path, flags, mode);                   \
    }

// The 64-bit names are symbols of their own in glibc, and code built for large files calls those,
// so both need a wrapper.
TONVEXA_COUNTED_OPEN (open)
TONVEXA_COUNTED_OPEN (open64)
TONVEXA_COUNTED_OPENAT (openat)
TONVEXA_COUNTED_OPENAT (openat64)

#undef TONVEXA_COUNTED_OPEN
#undef TONVEXA_COUNTED_OPENAT
#endif
