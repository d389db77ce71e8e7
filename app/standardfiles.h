#pragma once

#include <QByteArray>

// Standard input, output and error as the programs rely on them.
class StandardFiles {
public:
    // Opens /dev/null on any of the three that the program was started without (cron jobs and
    // scripts sometimes close them), so that no file opened later takes their number and
    // receives messages meant for stderr.
    static void keepOpen();
    // Writes all of `bytes` to `fd`, going on after interrupted and partial writes; false when
    // the system refuses (errno says why).
    static bool writeAll(int fd, const QByteArray& bytes);
};
