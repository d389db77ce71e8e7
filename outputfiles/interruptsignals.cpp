#include "interruptsignals.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

struct State {
    std::mutex mutex;
    std::condition_variable released; // the last hold ended
    std::condition_variable never;    // what a hold begun too late waits on: the end
    std::map<unsigned long long, std::function<void()>> cleanups;
    // Apart from the lock above, which a notice's wait must not keep from the other threads.
    std::mutex noticesMutex;
    std::map<unsigned long long, std::function<void()>> notices;
    unsigned long long nextNotice = 0;
    unsigned long long nextId = 0;
    int holds = 0;
    bool ending = false;
    bool started = false;
};

// The holds this thread holds.
thread_local int heldHere = 0;

// Never destroyed: the signal thread may still use it while the program ends.
State& state()
{
    static State* const instance = new State;
    return *instance;
}

// The handled signals that this thread has blocked and whose action is the default one.
sigset_t waitedFor()
{
    sigset_t blocked;
    sigset_t set;
    sigemptyset(&set);
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return set;
    for (const int signal : handled) {
        struct sigaction action {};
        if (sigismember(&blocked, signal) == 1 && ::sigaction(signal, nullptr, &action) == 0 &&
            !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL)
            sigaddset(&set, signal);
    }
    return set;
}

[[noreturn]] void endAs(int signal)
{
    State& s = state();
    {
        const std::lock_guard notices(s.noticesMutex);
        for (auto it = s.notices.rbegin(); it != s.notices.rend(); ++it)
            it->second();
    }
    std::unique_lock lock(s.mutex);
    s.ending = true; // no hold begins from here on; those held may end and take their cleanups
    s.released.wait_for(lock, std::chrono::milliseconds(InterruptSignals::HoldBoundMs),
                        [&] { return s.holds == 0; });
    for (auto it = s.cleanups.rbegin(); it != s.cleanups.rend(); ++it)
        it->second();
    // The signal's own default action, as if it had never been blocked; the lock stays taken,
    // so that no other thread writes anything more meanwhile.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::_exit(128 + signal); // not reached: the default action of all three ends the program
}

void waitForSignals(sigset_t set)
{
    ::pthread_setname_np(::pthread_self(), "pagelark-signal"); // as ps and top show it
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0)
            endAs(signal);
    }
}

} // namespace

void InterruptSignals::block()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : handled) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
            action.sa_handler == SIG_DFL)
            sigaddset(&set, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InterruptSignals::startHandling()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.started)
        return;
    const sigset_t set = waitedFor();
    bool any = false;
    for (const int signal : handled)
        any = any || sigismember(&set, signal) == 1;
    if (!any)
        return;
    try {
        std::thread(waitForSignals, set).detach();
        s.started = true;
    } catch (const std::system_error&) {
        // No thread to be had: the signals stay blocked and pending, and the program runs on.
    }
}

InterruptSignals::Cleanup::Cleanup(std::function<void()> cleanup)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    m_id = s.nextId++;
    s.cleanups.emplace(m_id, std::move(cleanup));
}

InterruptSignals::Cleanup::~Cleanup()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Outside of any hold, once the program is ending, what it would undo has happened: it
    // stays, to run.
    while (s.ending && heldHere == 0)
        s.never.wait(lock);
    s.cleanups.erase(m_id);
}

InterruptSignals::Notice::Notice(std::function<void()> notice)
{
    State& s = state();
    const std::lock_guard notices(s.noticesMutex);
    m_id = s.nextNotice++;
    s.notices.emplace(m_id, std::move(notice));
}

InterruptSignals::Notice::~Notice()
{
    State& s = state();
    const std::lock_guard notices(s.noticesMutex);
    s.notices.erase(m_id);
}

InterruptSignals::Hold::Hold()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    while (s.ending)
        s.never.wait(lock); // the program ends while this waits
    ++s.holds;
    ++heldHere;
}

InterruptSignals::Hold::~Hold()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    --heldHere;
    if (--s.holds == 0)
        s.released.notify_all();
}
