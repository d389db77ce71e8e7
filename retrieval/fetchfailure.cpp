/*
 * Sorts the outcome of a fetch into one kind, from an HTTP status, an errno or a libcurl result,
 * and answers from a kind whether the failure may pass and whether it lies with the server. ofCurl
 * asks ofErrno first, which falls back on FailureKind::shortageOf. A failure that none of these
 * tables knows ends as Lasting, which mayPass turns down.
 */
#include "fetchfailure.h"

#include <curl/curl.h>

#include <cerrno>

bool FetchFailure::mayPass(Kind kind)
{
    switch (kind) {
    case NoSpace:
    case NoDescriptor:
    case NoMemory:
    case TimedOut:
    case Refused:
    case Reset:
    case Busy:
    case Held:
        return true;
    case None:
    case Permission:
    case TooLarge:
    case Stalled:
    case RuledOut:
    case Other:
    case Lasting:
        break;
    }
    return false;
}

bool FetchFailure::ofServer(Kind kind)
{
    return kind == TimedOut || kind == Refused || kind == Reset || kind == Busy;
}

FetchFailure::Kind FetchFailure::ofStatus(long status)
{
    // Other statuses, 404 and 500 alike, are Lasting.
    return status == 429 || status == 502 || status == 503 || status == 504 ? Busy : Lasting;
}

FetchFailure::Kind FetchFailure::ofErrno(int error)
{
    // The network's own errors here, then the shortages that files meet too; for any other the
    // libcurl code may tell more.
    switch (error) {
    case ENOBUFS:
        return NoMemory;
    case ETIMEDOUT:
        return TimedOut;
    case ECONNREFUSED:
        return Refused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        return Reset;
    default:
        break;
    }
    const Kind shortage = FailureKind::shortageOf(error);
    // None would read as no failure at all, so it becomes Lasting.
    return shortage != None ? shortage : Lasting;
}

FetchFailure::Kind FetchFailure::ofCurl(int code, long osError)
{
    // The errno is more exact and goes first: CURLE_COULDNT_CONNECT with ETIMEDOUT is TimedOut,
    // not Refused.
    if (osError != 0) {
        const Kind kind = ofErrno(int(osError));
        if (kind != Lasting)
            return kind;
    }
    switch (code) {
    case CURLE_OK:
        return None;
    case CURLE_OUT_OF_MEMORY:
        return NoMemory;
    case CURLE_OPERATION_TIMEDOUT:
        return TimedOut;
    case CURLE_COULDNT_CONNECT:
        return Refused;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return Reset;
    default:
        break;
    }
    return Lasting;
}
