#include "fileresult.h"

#include <cerrno>

FileResult FileResult::ofError(int error, const QString& context)
{
    const QString reason = qt_error_string(error);
    return {kindOf(error), context.isEmpty() ? reason : context + reason};
}

FileResult::Kind FileResult::kindOf(int error)
{
    const Kind shortage = FailureKind::shortageOf(error);
    if (shortage != None)
        return shortage;
    switch (error) {
    case 0:
        return Other; // a failure whose cause was not kept
    case EACCES:
    case EPERM:
    case EROFS:
        return Permission;
    case EFBIG:
        return TooLarge;
    case ETIMEDOUT:
        return Stalled;
    default:
        return Other;
    }
}
