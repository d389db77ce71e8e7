/*
 * Sorts errno values into the shortage kinds and reads the soft descriptor limit afresh at each
 * call.
 */
#include "failurekind.h"

#include <cerrno>
#include <sys/resource.h>

FailureKind::Kind FailureKind::shortageOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return NoSpace;
    case EMFILE:
    case ENFILE:
        return NoDescriptor;
    case ENOMEM:
        return NoMemory;
    default:
        break;
    }
    return None;
}

long FailureKind::openFilesAllowed()
{
    struct rlimit files {};
    // A limit that cannot be read counts as none: both give -1.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return -1;
    return long(files.rlim_cur);
}
