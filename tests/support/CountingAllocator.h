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

// Asked before every throwing allocation; when it answers true the allocation throws
// std::bad_alloc, which lets a test make a chosen allocation fail.
inline bool (*shouldFail)() = nullptr;

struct CountingScope
{
    CountingScope() { countAllocations = true; }
    ~CountingScope() { countAllocations = false; }
};

inline void* allocate (std::size_t size, bool mayThrow)
{
    if (countAllocations)
        ++allocationsSeen;
    if (mayThrow && shouldFail != nullptr && shouldFail())
        throw std::bad_alloc();
    return std::malloc (size == 0 ? 1 : size);
}

inline void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size, true))
        return p;
    throw std::bad_alloc();
}
} // namespace countingAllocator

void* operator new (std::size_t size) { return countingAllocator::allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return countingAllocator::allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countingAllocator::allocate (size, false); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countingAllocator::allocate (size, false); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
