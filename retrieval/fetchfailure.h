#pragma once

#include "failurekind.h"

// Why a page could not be fetched, in the kinds that decide whether it is fetched again. The
// table of failures that may not hold when the page is fetched on its own, a moment later, is
// kept here once, for every rule that tries a page again.
class FetchFailure {
public:
    // The kinds of FailureKind a fetch meets: those it shares with files (a page that could
    // not be kept failed for the file's reason), and its own (TimedOut, Refused, Reset, Busy,
    // Held, Lasting). The files' own kinds are not told by a fetch: a page that could not be
    // kept for one of those is Lasting.
    using Kind = FailureKind::Kind;
    using enum FailureKind::Kind;

    // The failure may not hold for the page fetched again alone.
    static bool mayPass(Kind kind);
    // The failure says something of the server (it is slow, dead or overloaded), not of the
    // page or of this machine.
    static bool ofServer(Kind kind);
    // The kind an HTTP status (400 or above) means.
    static Kind ofStatus(long status);
    // The kind an errno value means; Lasting for those not in the table.
    static Kind ofErrno(int error);
    // The kind a libcurl result means, with the system's errno where libcurl gives one.
    static Kind ofCurl(int code, long osError);
};
