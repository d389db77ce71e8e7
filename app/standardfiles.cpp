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
