#pragma once

// Why a page could not be fetched, in the kinds that decide whether it is fetched again. The
// table of failures that may not hold when the page is fetched on its own, a moment later, is
// kept here once, for every rule that tries a page again.
class FetchFailure {
public:
    enum Kind {
        None,
        NoSpace,      // the disk or the user's quota is full
        NoDescriptor, // the process or the system has no file descriptor left
        NoMemory,
        TimedOut, // no data, or far too little, for the time allowed
        Refused,  // the connection was refused
        Reset,    // the connection was reset or closed before the whole page came
        Busy,     // 429, 502, 503 or 504: the server, or one before it, is overloaded
        Held,     // given up ahead of its turn to stay within bounds: no failure of the page
        Lasting,  // anything else: a 404, a bad certificate, an address that is wrong
    };

    // The failure may not hold for the page fetched again alone.
    static bool mayPass(Kind kind);
    // The failure says something of the server (it is slow, dead or overloaded), not of the
    // page or of this machine.
    static bool ofServer(Kind kind);
    // The kind an HTTP status (400 or above) means.
    static Kind ofStatus(long status);
    // The kind an errno value means; Lasting for those not in the table.
    static Kind ofErrno(int error);
    // The kind a page that could not be kept (a FileResult::Kind) means.
    static Kind ofFile(int fileKind);
    // The kind a libcurl result means, with the system's errno where libcurl gives one.
    static Kind ofCurl(int code, long osError);
};
