#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

// Runs a program to its end while the test's own event loop goes on serving pages.
class ProgramRun {
public:
    struct Outcome {
        int exitCode = -1;
        bool crashed = false; // ended by a signal it was not sent, or ran past the time allowed
        bool killed = false;  // ended by the SIGKILL that was asked for
        QByteArray out;
        QByteArray err;
        qint64 elapsedMs = 0;
    };
    struct Options {
        int timeoutMs = 30000;
        int killAfterMs = -1; // >= 0: SIGKILL this long after the start
        int asUser = -1;      // >= 0: the program runs as this user and group (needs root)
    };

    // The environment of an unattended run: no display, no proxy, and short pauses before a
    // page is tried again (PAGELARK_TEST_LIMITS).
    static QProcessEnvironment headless();
    // `process`, once started, runs as `user` and the group of the same number (needs root).
    static void becomeUser(QProcess& process, int user);
    static Outcome run(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& env, const Options& options);
    static Outcome run(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& env = headless())
    {
        return run(program, arguments, env, Options());
    }
};
