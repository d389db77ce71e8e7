#pragma once

#include "fileresult.h"

#include <cerrno>

// The outcome of a call to the system beneath a file's write or sync: done, or the errno it
// failed with, carried in the result rather than left in errno for the caller to read before
// some other call changes it. Its kind is the one FileResult gives that errno.
class SystemResult {
public:
    SystemResult() = default; // done
    // A failure with `error` (an errno value; 0 when its cause was not kept).
    static SystemResult failed(int error)
    {
        SystemResult result;
        result.m_ok = false;
        result.m_error = error;
        return result;
    }
    // The outcome of a call that returned `done`: when it failed, its reason is errno now.
    static SystemResult of(bool done) { return done ? SystemResult() : failed(errno); }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    // The errno of the failure; 0 when done.
    int error() const { return m_error; }
    FileResult::Kind kind() const { return m_ok ? FileResult::Done : FileResult::kindOf(m_error); }

private:
    bool m_ok = true;
    int m_error = 0;
};
