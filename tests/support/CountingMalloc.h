#pragma once

#include "CountingAllocator.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

// Replaces the C allocation functions of a test binary as well, counted like operator new (with
// which it shares the counter), so that memory taken with malloc, a reallocation or an aligned
// block is seen too. glibc's own allocator does the work through its __libc_ entry points; free
// stays glibc's. It defines the replacements, so exactly one source file of the binary includes it.
// Code in a shared library that the binary loads at run time binds to these replacements only when
// the binary exports them (tests/host/CMakeLists.txt).
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);

void* malloc (std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    countingAllocator::noteAllocation (count * size, __builtin_return_address (0));
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    if (size > 0)
        countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    countingAllocator::noteAllocation (size, __builtin_return_address (0));
    return __libc_pvalloc (size);
}
}
