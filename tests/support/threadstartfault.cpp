// Preloaded into a program under test (LD_PRELOAD), it makes pthread_create fail with EAGAIN,
// as it does when the process is out of threads or of address space for a stack:
//   PAGELARK_FAIL_THREAD_STARTS=first   the first start fails, the later ones succeed
//   PAGELARK_FAIL_THREAD_STARTS=all     every start fails
// With PAGELARK_THREAD_STARTS_LOG naming a file, each start appends a line to it: "refused" or
// "started", then the file name of the object whose function the thread was to run, so that a
// test can tell which threads were asked for.
// Without <pthread.h>, whose declaration of pthread_create this one replaces.
#include <dlfcn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int calls = 0; // counted with atomic built-ins: <atomic> brings <pthread.h> in

void note(const char* outcome, void* (*routine)(void*))
{
    const char* logName = std::getenv("PAGELARK_THREAD_STARTS_LOG");
    if (!logName)
        return;
    Dl_info info{};
    const char* object = "?";
    if (::dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname) {
        object = std::strrchr(info.dli_fname, '/');
        object = object ? object + 1 : info.dli_fname;
    }
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s %s\n", outcome, object);
    if (length <= 0 || size_t(length) >= sizeof line)
        return;
    const int fd = ::open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write of the whole line with O_APPEND: lines of several threads never interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd, line, size_t(length));
    ::close(fd);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
               void* argument)
{
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const char* mode = std::getenv("PAGELARK_FAIL_THREAD_STARTS");
    const int index = __atomic_fetch_add(&calls, 1, __ATOMIC_SEQ_CST);
    const bool refuse =
        mode && (std::strcmp(mode, "all") == 0 || (std::strcmp(mode, "first") == 0 && index == 0));
    note(refuse ? "refused" : "started", routine);
    if (refuse || !real)
        return EAGAIN;
    return real(thread, attributes, routine, argument);
}
