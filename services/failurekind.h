#pragma once

// The kinds of failure of writing a file (FileResult) and of fetching a page (FetchFailure), in
// one table. What the two meet alike, the machine running short of space, descriptors or
// memory, is one kind for both: a page that could not be kept is a fetch that failed for the
// same reason, with nothing to translate. The other kinds belong to one side. No Qt: the table
// is the process's, whichever part says it.
class FailureKind {
public:
    enum Kind {
        None, // no failure

        // Files and fetches alike
        NoSpace,      // the disk or the user's quota is full
        NoDescriptor, // the process or the system has no file descriptor left
        NoMemory,

        // Files only
        Permission, // the system refuses this user (or a read-only filesystem)
        TooLarge,   // past the file size limit (ulimit -f) or the filesystem's largest file
        Stalled,    // a pipe, FIFO or socket took nothing for the stall time
        RuledOut,   // refused by the output rules: the program's own files, the list, a NUL
        Other,

        // Fetches only
        TimedOut, // no data, or far too little, for the time allowed
        Refused,  // the connection was refused
        Reset,    // the connection was reset or closed before the whole page came
        Busy,     // 429, 502, 503 or 504: the server, or one before it, is overloaded
        Held,     // given up ahead of its turn to stay within bounds: no failure of the page
        Lasting,  // anything else: a 404, a bad certificate, an address that is wrong
    };

    // What the machine ran short of, which files and fetches meet alike.
    static bool shortage(Kind kind)
    {
        return kind == NoSpace || kind == NoDescriptor || kind == NoMemory;
    }
    // The shortage an errno value means; None for any other value.
    static Kind shortageOf(int error);
    // How many descriptors the process may have open (RLIMIT_NOFILE as it stands), or -1
    // for no limit: what a shortage of them (EMFILE) is to be said with.
    static long openFilesAllowed();
};
