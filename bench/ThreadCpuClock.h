#pragma once

#include <ctime>

// CPU time the calling thread has spent so far, in seconds: what it ran for itself, without the
// time the system gave to other threads. A system call (some microseconds) on many systems.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}
