// Allocation counting for the tests of this binary: alloc_counter.cpp replaces the C allocator's
// entry points (which operator new and the libraries both end in) with counting forwarders.
#pragma once

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JEV_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define JEV_COUNT_ALLOCATIONS 0
#else
#define JEV_COUNT_ALLOCATIONS 1
#endif
#else
#define JEV_COUNT_ALLOCATIONS 1
#endif

namespace alloc_counter {
extern thread_local bool t_counting;
extern std::atomic<long> g_allocations;
}  // namespace alloc_counter

// Counts allocations made by this thread while `body` runs.
template <class F>
long allocations_during(F&& body) {
    alloc_counter::g_allocations = 0;
    alloc_counter::t_counting = true;
    body();
    alloc_counter::t_counting = false;
    return alloc_counter::g_allocations.load();
}
