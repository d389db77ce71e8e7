#include "helperthread.h"

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <pthread.h>
#include <time.h>

void HelperThread::limitCosts()
{
    pthread_attr_t defaults;
    if (::pthread_attr_init(&defaults) == 0) {
#ifdef __SANITIZE_THREAD__
        // ThreadSanitizer keeps each thread's state (near 1 MB) in static TLS, which the C
        // library places on the thread's stack; it enlarges the stacks asked for, not this one.
        constexpr std::size_t stackBytes = DefaultStackBytes + (std::size_t{1} << 20);
#else
        constexpr std::size_t stackBytes = DefaultStackBytes;
#endif
        if (::pthread_attr_setstacksize(&defaults, stackBytes) == 0)
            ::pthread_setattr_default_np(&defaults);
        ::pthread_attr_destroy(&defaults);
    }
    // The helpers allocate little: they share the main thread's arena (a second arena would
    // take 64 MB, and 128 MB while it is made).
    ::mallopt(M_ARENA_MAX, 1);
}

bool HelperThread::start(void* (*run)(void*), void* argument, std::size_t stackBytes,
                         const char* name)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    // It starts with every signal blocked, whatever the caller has unblocked: no signal's
    // handler ever runs on it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
    pthread_t thread;
    const bool started = ::pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         ::pthread_create(&thread, &attributes, run, argument) == 0;
    if (masked)
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    // Named here rather than by the thread, which may not have run yet when this returns; its
    // handle stays valid, as it never ends.
    if (started)
        ::pthread_setname_np(thread, name);
    return started;
}

int HelperThread::tryStart()
{
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            const timespec pause{0, 10L * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0)
            return EAGAIN;
        pthread_t thread;
        error = ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN);
        if (error == 0)
            error = ::pthread_create(
                &thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
        ::pthread_attr_destroy(&attributes);
        if (error == 0) {
            ::pthread_join(thread, nullptr);
            return 0;
        }
    }
    return error;
}
