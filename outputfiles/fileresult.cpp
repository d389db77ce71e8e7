/*
 * Turns an errno value into the kind callers branch on and the message users read, both joined in
 * ofError().
 */
#include "fileresult.h"

#include <cerrno>

FileResult FileResult::ofError(int error, const QString& context)
{
    const QString reason = error == EMFILE ? tooFewDescriptors() : qt_error_string(error);
    // Nothing is put between the two, so a context must bring its own ending, such as ": ".
    return {kindOf(error), context.isEmpty() ? reason : context + reason};
}

QString FileResult::tooFewDescriptors()
{
    const long allowed = FailureKind::openFilesAllowed();
    return QStringLiteral("too few open files allowed (limit %1; 'ulimit -n' sets it)")
        .arg(allowed < 0 ? QStringLiteral("unknown") : QString::number(allowed));
}

FileResult::Kind FileResult::kindOf(int error)
{
    // Shortages are asked for first; None only means the switch decides. No path returns None, so
    // even ofError(0) gives a result whose ok() is false.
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
