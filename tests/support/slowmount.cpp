/*
 * Starts slowfs as a child process, waits until the mount shows, and takes it down again. mount()
 * gives an empty string on success and a reason otherwise, and only a success records the mount
 * point. unmount() works from that record, so it does nothing after a failed mount or a second
 * time.
 */
#include "slowmount.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A folder is a mount point when it lies on another device than the folder holding it.
bool isMounted(const QByteArray& mountPoint)
{
    // A stat that fails counts as not mounted, so the polling in mount() just goes on.
    struct stat here {};
    struct stat above {};
    return ::stat(mountPoint.constData(), &here) == 0 &&
           ::stat((mountPoint + "/..").constData(), &above) == 0 && here.st_dev != above.st_dev;
}
} // namespace

SlowMount::~SlowMount()
{
    unmount();
}

QString SlowMount::mount(const QByteArray& backing, const QByteArray& mountPoint, Options options)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse here";
    const QString program = QCoreApplication::applicationDirPath() + "/slowfs";
    if (!QFile::exists(program))
        return "the test filesystem was not built (libfuse-dev missing: tools/install-deps.sh)";
    QStringList arguments = {QFile::decodeName(backing), QFile::decodeName(mountPoint)};
    if (options.writeDelayMs > 0)
        arguments << "--write-delay-ms" << QString::number(options.writeDelayMs);
    if (options.closeDelayMs > 0)
        arguments << "--close-delay-ms" << QString::number(options.closeDelayMs);
    if (options.noLocks)
        arguments << "--no-locks";
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(program, arguments);
    // A started process has not mounted anything yet, hence the polling of the device number
    // below, every 10 ms for about 20 s at most.
    if (!m_server.waitForStarted(10000))
        return "the test filesystem does not start: " + m_server.errorString();
    QElapsedTimer waited;
    waited.start();
    while (!isMounted(mountPoint)) {
        if (m_server.state() == QProcess::NotRunning || waited.elapsed() > 20000) {
            m_server.kill();
            m_server.waitForFinished(5000);
            return "FUSE cannot mount here (the test filesystem ended or did not mount)";
        }
        QThread::msleep(10);
    }
    m_mountPoint = mountPoint;
    return {};
}

void SlowMount::unmount()
{
    if (m_mountPoint.isEmpty())
        return;
    // Lazily: a program under test killed mid-write may still hold a file there.
    QProcess::execute("fusermount", {"-u", "-z", QFile::decodeName(m_mountPoint)});
    // slowfs runs in the foreground and ends once its mount is gone. A file still held after the
    // lazy unmount can keep it alive, so it is killed after 10 s.
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    m_mountPoint.clear();
}
