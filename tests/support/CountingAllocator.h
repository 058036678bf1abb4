#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global operator new and delete of a test binary, so that a test can count the
// heap allocations made on one thread (the audio thread, say) while it has switched counting on.
// It defines the replacements, so exactly one source file of each test binary includes it.
namespace countingAllocator
{
inline thread_local bool countAllocations = false;
inline std::atomic<int> allocationsSeen { 0 };

// Size and calling code of the first allocations counted since allocationsSeen was last set to
// 0, so that a test can say what allocated.
inline constexpr int allocationsKept = 256;
inline std::atomic<std::size_t> keptSizes[allocationsKept];
inline std::atomic<const void*> keptCallers[allocationsKept];

// Asked before every throwing allocation; when it answers true the allocation throws
// std::bad_alloc, which lets a test make a chosen allocation fail.
inline bool (*shouldFail)() = nullptr;

struct CountingScope
{
    CountingScope() { countAllocations = true; }
    ~CountingScope() { countAllocations = false; }
};

// Counts one allocation of size bytes asked for by the code at caller, when this thread counts.
inline void noteAllocation (std::size_t size, const void* caller)
{
    if (! countAllocations)
        return;
    const int n = allocationsSeen++;
    if (n >= 0 && n < allocationsKept)
    {
        keptSizes[n] = size;
        keptCallers[n] = caller;
    }
}

inline void* allocate (std::size_t size, bool mayThrow, const void* caller)
{
    noteAllocation (size, caller);
    if (mayThrow && shouldFail != nullptr && shouldFail())
        throw std::bad_alloc();

    // Counted once: where malloc is replaced too (CountingMalloc.h), it does not count the block
    // it hands to operator new.
    const bool counting = countAllocations;
    countAllocations = false;
    void* p = std::malloc (size == 0 ? 1 : size);
    countAllocations = counting;
    return p;
}

inline void* allocateOrThrow (std::size_t size, const void* caller)
{
    if (void* p = allocate (size, true, caller))
        return p;
    throw std::bad_alloc();
}
} // namespace countingAllocator

void* operator new (std::size_t size) { return countingAllocator::allocateOrThrow (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size) { return countingAllocator::allocateOrThrow (size, __builtin_return_address (0)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countingAllocator::allocate (size, false, __builtin_return_address (0)); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countingAllocator::allocate (size, false, __builtin_return_address (0)); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
