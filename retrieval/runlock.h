#pragma once

#include <QString>

#include <sys/types.h>

// One run of a list at a time: an open-file-description lock on the list file itself, taken on
// a descriptor of its own so that SQLite's own descriptors and locks never touch it. SQLite
// locks bytes from 0x40000000 (its pending byte) up to 0x40000000 + 512 on the database file,
// within the page holding that byte (at most 64 KB); this lock stands 128 MB above, where
// SQLite never locks, so that readers, the window and pagelark-sites go on as before, also on
// NFS (whose locks are byte ranges). A list the user may only read, or a filesystem without
// locks, is locked instead by a file of the user's own in $XDG_RUNTIME_DIR named after the
// list's device and inode. Nothing is ever written into the list's folder.
//
// The holder also locks one byte past the run lock at an offset that is its process id, so
// that another run can say which process it waits for (an open-file-description lock reports
// no owner).
class RunLock {
public:
    static constexpr off_t ListOffset = off_t(0x48000000);
    static constexpr off_t MaximumPid = off_t(1) << 22; // the kernel's largest pid_max

    enum class Outcome {
        Taken,      // this run holds the list
        Busy,       // another run holds it: holder() says which, when known
        Unlockable, // no lock could be had: warning() says why; the run goes on unlocked
    };

    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Tries once, without waiting.
    Outcome tryTake(const QString& listPath);
    void release();
    // The process that holds the list (after Busy), or 0 when it cannot be told.
    pid_t holder() const { return m_holder; }
    QString warning() const { return m_warning; }

    // How long a run waits for another run of its list before it gives up: an hour, or
    // run-wait-ms in PAGELARK_TEST_LIMITS (a testing aid).
    static qint64 waitBoundMs();

private:
    bool openList(const QString& listPath);
    bool openUserLock(const QString& listPath);
    void closeFile();

    int m_fd = -1;
    off_t m_base = 0; // where the run lock lies in the file m_fd names
    bool m_held = false;
    pid_t m_holder = 0;
    QString m_warning;
};
