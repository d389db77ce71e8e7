#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The syncs a program made, as strace saw them from its log: syncfs, fsync and fdatasync, each
// with the path of the descriptor it was given (strace -y).
class SyncTrace {
public:
    // Why no program can be traced here (strace missing, ptrace refused); empty when it can.
    static QString unusable();
    // strace's arguments before the program and its own, with the trace going into `log`.
    static QStringList arguments(const QString& log);

    explicit SyncTrace(const QString& log);
    int syncfsCalls() const;
    // The fsync and fdatasync calls for the file at `path` (a canonical path): its name, or
    // the unnamed file in its folder ("#" and its inode) that became it.
    int fileSyncs(const QString& path) const;
    // The fsync calls for the folder at `path` (a canonical path).
    int folderSyncs(const QString& path) const;
    // The calls seen, one a line, for a failure's message.
    QString said() const;

private:
    struct Call {
        QString name;
        QString path;
    };
    QList<Call> m_calls;
};
