#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The test filesystem (slowfs, built beside the tests) mounted for one test: a folder seen
// again through FUSE, with writes or closes made slow (a share on a slow link) or locks refused
// (a filesystem without locks). Unmounted when it goes.
class SlowMount {
public:
    struct Options {
        int writeDelayMs = 0;
        int closeDelayMs = 0;
        bool noLocks = false;
    };

    SlowMount() = default;
    SlowMount(const SlowMount&) = delete;
    SlowMount& operator=(const SlowMount&) = delete;
    ~SlowMount();

    // Shows `backing` at `mountPoint` (an empty folder). Empty when mounted, else why it cannot
    // be here (for QSKIP).
    QString mount(const QByteArray& backing, const QByteArray& mountPoint, Options options);
    void unmount();

private:
    QProcess m_server;
    QByteArray m_mountPoint;
};
