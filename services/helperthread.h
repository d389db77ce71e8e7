#pragma once

#include <cstddef>
#include <mutex>
#include <pthread.h>

// The threads the programs start, and what any thread costs. A thread's start may fail (no
// thread left under the process limit, no address space for its stack): every caller has a way
// to go on without one, and nothing here throws.
class HelperThread {
public:
    // What a thread costs in address space, bounded for every thread started from here on, the
    // libraries' own included (libcurl's name lookups, Qt's): a smaller stack than the C
    // library's default of the stack limit (8 MB), and the main thread's memory arena shared
    // by all instead of one more each (64 MB of address space each). Call it first in main,
    // before any thread starts.
    static constexpr std::size_t DefaultStackBytes = std::size_t{512} * 1024;
    static void limitCosts();

    // Whether a thread can be started now: one is started and waited for, a few times over a
    // few milliseconds; 0 when it can, else the error of the last try.
    static int tryStart();

    // Starts `run(argument)`, which never returns, on a detached thread with a stack of
    // `stackBytes`, named `name` (as ps and top show it) before this returns; false when it
    // cannot be started.
    static bool start(void* (*run)(void*), void* argument, std::size_t stackBytes,
                      const char* name);

    // Holds a helper's queue lock (`mutexOf()`) over every fork, so that the child finds it
    // free and its queue whole; in the child, which has none of the parent's threads,
    // `inChild()` runs with the lock held to make it do its work itself. False when the
    // handlers cannot be registered: the helper must not start a thread then.
    template <std::mutex& (*mutexOf)(), void (*inChild)()> static bool holdOverFork()
    {
        return ::pthread_atfork([] { mutexOf().lock(); }, [] { mutexOf().unlock(); },
                                [] {
                                    inChild();
                                    mutexOf().unlock();
                                }) == 0;
    }
};
