#include "programrun.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <grp.h>
#include <unistd.h>

QProcessEnvironment ProgramRun::headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy",
                             "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(name);
    env.insert("no_proxy", "*");
    // Pages that fail for their server's sake are tried again after short pauses, so that the
    // faults cost the suite little time; a test that sets limits of its own adds to these.
    env.insert("PAGELARK_TEST_LIMITS", "retry-pause-ms=50,retry-budget-ms=400");
    return env;
}

void ProgramRun::becomeUser(QProcess& process, int user)
{
    const uid_t id = uid_t(user);
    process.setChildProcessModifier([id] {
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
            _exit(97);
    });
}

ProgramRun::Outcome ProgramRun::run(const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment& env, const Options& options)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    if (options.asUser >= 0)
        becomeUser(process, options.asUser);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(options.timeoutMs, &loop, &QEventLoop::quit);
    Outcome outcome;
    if (options.killAfterMs >= 0) {
        QTimer::singleShot(options.killAfterMs, &process, [&] {
            if (process.state() == QProcess::Running) {
                outcome.killed = true;
                process.kill();
            }
        });
    }
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    loop.exec();
    outcome.elapsedMs = clock.elapsed();
    if (process.error() == QProcess::FailedToStart)
        qFatal("%s could not be started: %s", qPrintable(program),
               qPrintable(process.errorString()));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        outcome.crashed = true;
    }
    outcome.crashed =
        outcome.crashed || (!outcome.killed && process.exitStatus() != QProcess::NormalExit);
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}
