#include "failurekind.h"

#include <cerrno>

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
