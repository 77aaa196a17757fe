/*
 * Counts heap allocations by defining the malloc family itself and passing each call on to glibc's
 * __libc_ functions. A call counts only if its own thread has t_counting set, while the total is
 * shared by all threads. Frees are not counted, and sanitizer builds keep only the two variables.
 */
#include "tests/core_alloc/alloc_counter.h"

#include <cstddef>

namespace alloc_counter {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
}  // namespace alloc_counter

#if JEV_COUNT_ALLOCATIONS
namespace {
// Runs inside the allocator, so it must not allocate, or it would call itself without end.
void count() {
    if (alloc_counter::t_counting) alloc_counter::g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    count();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    count();
    void* p = __libc_memalign(align, n);
    // The error is the return value, and *out stays untouched.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

