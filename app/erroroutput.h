#pragma once

#include <QByteArray>

// The program's own messages on stderr, which may be a pipe or a terminal that takes nothing
// (a log reader that is stuck, a terminal stopped with Ctrl-S): no message may hold the run.
// A message that stderr does not take within the stall time is dropped, and once one has been,
// every later one is dropped at once and counted, for the end of the program to say. Never
// changes the flags of the program's descriptor 2, whose open file is shared with the parent
// (a shell, cron): a pipe or a terminal is written through an open file of its own, opened
// anew without blocking; a socket by sends that do not block.
class ErrorOutput {
public:
    // How long stderr may take nothing before a message is dropped (30 s unless set).
    static void setStallTime(int milliseconds);
    // Writes `bytes` whole, or drops them (false); `counted` drops are told at the end (the
    // progress line's redraws are not). A stderr that is closed or gone drops them too.
    static bool write(const QByteArray& bytes, bool counted = true);
    // The messages dropped for a stall so far.
    static int dropped();
    // At the end: says how many messages were dropped, as `program`'s line, if any were and
    // stderr takes the line at once (it is not waited for).
    static void sayDropped(const QByteArray& program);
};
