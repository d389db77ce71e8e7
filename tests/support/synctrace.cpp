/*
 * Runs a program under strace and counts the syncs found in the log. A test first asks unusable(),
 * then puts arguments() before the program's own command line, and builds a SyncTrace from the log
 * once the program has ended. The constructor reads the log once; the counts work on that list
 * alone.
 */
#include "synctrace.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

QString SyncTrace::unusable()
{
    QProcess probe;
    probe.start("strace", {"-f", "-qq", "-o", "/dev/null", "--", "true"});
    if (!probe.waitForStarted())
        return "strace is not installed";
    // strace ends with the exit code of the program it traced, so 0 from "true" shows that tracing
    // worked.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return "strace cannot trace a program here (ptrace refused?): " +
               QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    return {};
}

QStringList SyncTrace::arguments(const QString& log)
{
    // Every thread, each descriptor with its path, nothing but the three calls.
    QStringList options{"-f", "-qq", "-y"};
    // Signal lines are kept out of the log. The -y above is what puts the <path> there that the
    // constructor's pattern needs.
    options << "-e"
            << "trace=syncfs,fsync,fdatasync"
            << "-e"
            << "signal=none";
    return options << "-o" << log << "--";
}

SyncTrace::SyncTrace(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // "1234 fdatasync(5</a/b/#98765>(deleted)) = 0"; a call another thread's cut in two holds
    // its descriptor on its first line, "<unfinished ...>", and is counted there.
    static const QRegularExpression call(R"(^\d+\s+(syncfs|fsync|fdatasync)\(\d+<([^>]*)>)");
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The result is not looked at, so a sync that failed counts too. The "resumed" half of a
        // cut call has no name right after the thread's number and does not match.
        const QRegularExpressionMatch match = call.match(QString::fromLocal8Bit(line));
        if (match.hasMatch())
            m_calls.append({match.captured(1), match.captured(2)});
    }
}

int SyncTrace::syncfsCalls() const
{
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                             [](const Call& c) { return c.name == "syncfs"; }));
}

int SyncTrace::fileSyncs(const QString& path) const
{
    struct stat state {};
    // The inode is read now, so the file must still be at its path; a missing one counts 0.
    if (::stat(QFile::encodeName(path).constData(), &state) != 0)
        return 0;
    // For /a/b/c with inode 98765 this is /a/b/#98765, the name strace shows for a file synced
    // before it was linked into place.
    const QString unnamed =
        QFileInfo(path).absolutePath() + "/#" + QString::number(quint64(state.st_ino));
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(), [&](const Call& c) {
        return c.name != "syncfs" && (c.path == path || c.path == unnamed);
    }));
}

int SyncTrace::folderSyncs(const QString& path) const
{
    return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                             [&](const Call& c) { return c.name == "fsync" && c.path == path; }));
}

QString SyncTrace::said() const
{
    QStringList lines;
    for (const Call& c : m_calls)
        lines << c.name + " " + c.path;
    return lines.join('\n');
}
