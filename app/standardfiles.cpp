#include "standardfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void StandardFiles::keepOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number is this one, as the ones below it are open.
            if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
                ::_exit(1);
        }
    }
}

bool StandardFiles::writeAll(int fd, const QByteArray& bytes)
{
    qsizetype from = 0;
    while (from < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + from, size_t(bytes.size() - from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        from += n;
    }
    return true;
}
