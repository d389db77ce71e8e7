#include "interruptsignals.h"

#include "helperthread.h"

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
// It waits, and runs the cleanups: small calls.
constexpr std::size_t stackSize = std::size_t{64} * 1024;

using Clock = std::chrono::steady_clock;

// What the end waits for, of a hold still held.
struct Held {
    InterruptSignals::Hold::Bound bound;
    Clock::duration stall;
    Clock::time_point progressed; // the last progress of a Progress hold, or its start
};

struct State {
    std::mutex mutex;
    std::condition_variable released; // a hold ended
    std::condition_variable never;    // what a hold begun too late waits on: the end
    std::map<unsigned long long, std::function<void()>> cleanups;
    // Apart from the lock above, which a notice's wait must not keep from the other threads.
    std::mutex noticesMutex;
    std::map<unsigned long long, std::function<void()>> notices;
    unsigned long long nextNotice = 0;
    unsigned long long nextId = 0;
    std::map<unsigned long long, Held> holds;
    bool ending = false;
    bool started = false;
    sigset_t waited{}; // what the thread waits for, or the handler takes
};

// No thread could be started: the signals are taken by a handler instead, on whichever thread
// has them unblocked (the one that started handling, and those it starts later), and each
// thread blocks them while it holds a hold or the state's lock, so that the handler never cuts
// a held write short and never finds the state half changed.
std::atomic<bool> byHandler{false};
// The program is ending: read without the lock by writes that stop at their next write.
std::atomic<bool> endingNow{false};

// The holds this thread holds.
thread_local int heldHere = 0;
// Taken by a handler: whether this thread's first hold blocked the signals, and its mask before.
thread_local bool blockedForHolds = false;
thread_local sigset_t maskBeforeHolds{};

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

// From a handler the notices are left out: it runs on the thread they would wait for.
[[noreturn]] void endAs(int signal, bool withNotices = true)
{
    State& s = state();
    if (withNotices) {
        const std::lock_guard notices(s.noticesMutex);
        for (auto it = s.notices.rbegin(); it != s.notices.rend(); ++it)
            it->second();
    }
    std::unique_lock lock(s.mutex);
    // No hold begins from here on, but inside one; those held may end and take their cleanups.
    s.ending = true;
    endingNow.store(true);
    const Clock::time_point bound =
        Clock::now() + std::chrono::milliseconds(InterruptSignals::HoldBoundMs);
    while (!s.holds.empty()) {
        // Each hold is waited for within its own bound: the end comes once all have passed.
        bool untilItStops = false;
        Clock::time_point until = bound;
        for (const auto& [id, held] : s.holds) {
            if (held.bound == InterruptSignals::Hold::Bound::NextWrite)
                untilItStops = true; // a cut-back beside its write would leave a piece of it
            else if (held.bound == InterruptSignals::Hold::Bound::Progress)
                until = std::max(until, held.progressed + held.stall);
        }
        if (untilItStops)
            s.released.wait(lock);
        else if (Clock::now() >= until)
            break;
        else
            s.released.wait_until(lock, until);
    }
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

void* waitForSignals(void* set)
{
    for (;;) {
        int signal = 0;
        if (::sigwait(static_cast<const sigset_t*>(set), &signal) == 0)
            endAs(signal);
    }
}

// Without the thread: what it would do, from a handler. The thread it interrupts holds no hold
// and not the state's lock (both block the signals), and the cleanups only cut and remove files.
void onSignal(int signal)
{
    endAs(signal, false);
}

// While it lives, the handled signals wait on this thread, if a handler takes them.
class Deferred {
public:
    Deferred()
    {
        if (byHandler.load())
            m_blocked = ::pthread_sigmask(SIG_BLOCK, &state().waited, &m_before) == 0;
    }
    ~Deferred()
    {
        if (m_blocked)
            ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); // one pending is taken now
    }
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

private:
    sigset_t m_before{};
    bool m_blocked = false;
};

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
    {
        const std::lock_guard lock(s.mutex);
        if (s.started)
            return;
        s.waited = waitedFor();
        bool any = false;
        for (const int signal : handled)
            any = any || sigismember(&s.waited, signal) == 1;
        if (!any)
            return;
        s.started = true;
        if (HelperThread::start(waitForSignals, &s.waited, stackSize, "pagelark-signal"))
            return;
        // No thread to be had: a handler takes them, with the same effect.
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_mask = s.waited; // one at a time
        for (const int signal : handled) {
            if (sigismember(&s.waited, signal) == 1)
                ::sigaction(signal, &action, nullptr);
        }
        byHandler.store(true);
    }
    // Outside of the lock: one that came meanwhile is taken at once.
    ::pthread_sigmask(SIG_UNBLOCK, &s.waited, nullptr);
}

InterruptSignals::Cleanup::Cleanup(std::function<void()> cleanup)
{
    State& s = state();
    const Deferred deferred;
    const std::lock_guard lock(s.mutex);
    m_id = s.nextId++;
    s.cleanups.emplace(m_id, std::move(cleanup));
}

InterruptSignals::Cleanup::~Cleanup()
{
    State& s = state();
    const Deferred deferred;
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
    const Deferred deferred;
    const std::lock_guard notices(s.noticesMutex);
    m_id = s.nextNotice++;
    s.notices.emplace(m_id, std::move(notice));
}

InterruptSignals::Notice::~Notice()
{
    State& s = state();
    const Deferred deferred;
    const std::lock_guard notices(s.noticesMutex);
    s.notices.erase(m_id);
}

InterruptSignals::Hold::Hold(Bound bound, int stallMs) : m_bound(bound)
{
    State& s = state();
    // Taken by a handler, the signals wait on this thread until its last hold ends.
    if (heldHere == 0 && byHandler.load())
        blockedForHolds = ::pthread_sigmask(SIG_BLOCK, &s.waited, &maskBeforeHolds) == 0;
    std::unique_lock lock(s.mutex);
    // One inside a hold goes on: the end waits for this very thread to let go of the outer one.
    while (s.ending && heldHere == 0)
        s.never.wait(lock); // the program ends while this waits
    m_id = s.nextId++;
    s.holds.emplace(m_id, Held{bound, std::chrono::milliseconds(stallMs), Clock::now()});
    ++heldHere;
}

InterruptSignals::Hold::~Hold()
{
    State& s = state();
    {
        const Deferred deferred;
        const std::lock_guard lock(s.mutex);
        --heldHere;
        s.holds.erase(m_id);
        s.released.notify_all();
    }
    if (heldHere == 0 && std::exchange(blockedForHolds, false))
        ::pthread_sigmask(SIG_SETMASK, &maskBeforeHolds, nullptr); // one that waited comes now
}

bool InterruptSignals::Hold::stopped() const
{
    if (m_bound != Bound::NextWrite)
        return false;
    if (endingNow.load())
        return true;
    // Taken by a handler, a signal may wait on this very thread, which blocks it while held.
    if (!byHandler.load())
        return false;
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (const int signal : handled) {
        if (sigismember(&state().waited, signal) == 1 && sigismember(&pending, signal) == 1)
            return true;
    }
    return false;
}

void InterruptSignals::Hold::progressed()
{
    if (m_bound != Bound::Progress)
        return;
    State& s = state();
    const Deferred deferred;
    const std::lock_guard lock(s.mutex);
    if (const auto held = s.holds.find(m_id); held != s.holds.end())
        held->second.progressed = Clock::now();
}
