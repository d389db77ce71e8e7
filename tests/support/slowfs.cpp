// slowfs BACKING MOUNTPOINT [--write-delay-ms N] [--close-delay-ms N] [--no-locks]: the folder
// BACKING seen again at MOUNTPOINT through FUSE, as a slow share or an odd filesystem shows it to
// the program under test. Each write waits N ms first (a share on a slow link), and so does
// each close with --close-delay-ms (a share that answers a close once the server has
// everything); with --no-locks every lock is
// refused with ENOLCK (a filesystem without locks). Like every FUSE filesystem of this kind it
// has no unnamed files (O_TMPFILE). It runs in the foreground, one request at a time, until
// `fusermount -u MOUNTPOINT` or a signal ends it.
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string g_backing;
int g_writeDelayMs = 0;
int g_closeDelayMs = 0;
bool g_noLocks = false;

std::string real(const char* path)
{
    return g_backing + path;
}

int fail()
{
    return -errno;
}

int doGetattr(const char* path, struct stat* st)
{
    return ::lstat(real(path).c_str(), st) == 0 ? 0 : fail();
}

int doFgetattr(const char*, struct stat* st, fuse_file_info* fi)
{
    return ::fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : fail();
}

int doAccess(const char* path, int mask)
{
    return ::access(real(path).c_str(), mask) == 0 ? 0 : fail();
}

int doReadlink(const char* path, char* buffer, size_t size)
{
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return fail();
    buffer[n] = '\0';
    return 0;
}

int doReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*)
{
    DIR* folder = ::opendir(real(path).c_str());
    if (folder == nullptr)
        return fail();
    while (const dirent* entry = ::readdir(folder)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0) != 0)
            break;
    }
    ::closedir(folder);
    return 0;
}

int doMknod(const char* path, mode_t mode, dev_t rdev)
{
    const int rc = S_ISFIFO(mode) ? ::mkfifo(real(path).c_str(), mode)
                                  : ::mknod(real(path).c_str(), mode, rdev);
    return rc == 0 ? 0 : fail();
}

int doMkdir(const char* path, mode_t mode)
{
    return ::mkdir(real(path).c_str(), mode) == 0 ? 0 : fail();
}

int doUnlink(const char* path)
{
    return ::unlink(real(path).c_str()) == 0 ? 0 : fail();
}

int doRmdir(const char* path)
{
    return ::rmdir(real(path).c_str()) == 0 ? 0 : fail();
}

int doSymlink(const char* target, const char* path)
{
    return ::symlink(target, real(path).c_str()) == 0 ? 0 : fail();
}

int doRename(const char* from, const char* to)
{
    return ::rename(real(from).c_str(), real(to).c_str()) == 0 ? 0 : fail();
}

int doLink(const char* from, const char* to)
{
    return ::link(real(from).c_str(), real(to).c_str()) == 0 ? 0 : fail();
}

int doChmod(const char* path, mode_t mode)
{
    return ::chmod(real(path).c_str(), mode) == 0 ? 0 : fail();
}

int doChown(const char* path, uid_t uid, gid_t gid)
{
    return ::lchown(real(path).c_str(), uid, gid) == 0 ? 0 : fail();
}

int doTruncate(const char* path, off_t size)
{
    return ::truncate(real(path).c_str(), size) == 0 ? 0 : fail();
}

int doFtruncate(const char*, off_t size, fuse_file_info* fi)
{
    return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : fail();
}

int doUtimens(const char* path, const timespec times[2])
{
    return ::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int doOpen(const char* path, fuse_file_info* fi)
{
    const int fd = ::open(real(path).c_str(), fi->flags & ~O_CREAT);
    if (fd < 0)
        return fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int doCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    const int fd = ::open(real(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int doRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int doWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    if (g_writeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_writeDelayMs));
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int doStatfs(const char* path, struct statvfs* st)
{
    return ::statvfs(real(path).c_str(), st) == 0 ? 0 : fail();
}

int doFlush(const char*, fuse_file_info* fi)
{
    if (g_closeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_closeDelayMs));
    // A close of a duplicate: what the backing file holds is already written.
    const int copy = ::dup(static_cast<int>(fi->fh));
    return copy < 0 ? fail() : (::close(copy) == 0 ? 0 : fail());
}

int doRelease(const char*, fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int doFsync(const char*, int dataOnly, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : fail();
}

int doLock(const char*, fuse_file_info* fi, int command, struct flock* lock)
{
    if (g_noLocks)
        return -ENOLCK;
    return ::fcntl(static_cast<int>(fi->fh), command, lock) == 0 ? 0 : fail();
}

int doFlock(const char*, fuse_file_info* fi, int operation)
{
    if (g_noLocks)
        return -ENOLCK;
    return ::flock(static_cast<int>(fi->fh), operation) == 0 ? 0 : fail();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write-delay-ms") == 0 && i + 1 < argc)
            g_writeDelayMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--close-delay-ms") == 0 && i + 1 < argc)
            g_closeDelayMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--no-locks") == 0)
            g_noLocks = true;
        else
            places.emplace_back(argv[i]);
    }
    if (places.size() != 2) {
        std::fprintf(stderr,
                     "usage: slowfs BACKING MOUNTPOINT [--write-delay-ms N] [--close-delay-ms N] "
                     "[--no-locks]\n");
        return 2;
    }
    char* backing = ::realpath(places[0].c_str(), nullptr);
    if (backing == nullptr) {
        std::perror(places[0].c_str());
        return 2;
    }
    g_backing = backing;
    std::free(backing);

    fuse_operations operations{};
    operations.getattr = doGetattr;
    operations.fgetattr = doFgetattr;
    operations.access = doAccess;
    operations.readlink = doReadlink;
    operations.readdir = doReaddir;
    operations.mknod = doMknod;
    operations.mkdir = doMkdir;
    operations.unlink = doUnlink;
    operations.rmdir = doRmdir;
    operations.symlink = doSymlink;
    operations.rename = doRename;
    operations.link = doLink;
    operations.chmod = doChmod;
    operations.chown = doChown;
    operations.truncate = doTruncate;
    operations.ftruncate = doFtruncate;
    operations.utimens = doUtimens;
    operations.open = doOpen;
    operations.create = doCreate;
    operations.read = doRead;
    operations.write = doWrite;
    operations.statfs = doStatfs;
    operations.flush = doFlush;
    operations.release = doRelease;
    operations.fsync = doFsync;
    operations.lock = doLock;
    operations.flock = doFlock;
    operations.flag_nullpath_ok = 0;

    // Attributes are asked for each time, as a share's client does when another machine may
    // have changed them; inode numbers are the backing folder's, so hard links stay visible;
    // names unlinked while open go at once, as on a local disk. Mounted by root, it is open to
    // every user, each under the kernel's own checks of the files' modes, so that a test may run
    // the program as another user there.
    std::string mountPoint = places[1];
    std::string options = "use_ino,attr_timeout=0,entry_timeout=0,hard_remove,fsname=slowfs,"
                          "subtype=slowfs";
    if (::geteuid() == 0)
        options += ",allow_other,default_permissions";
    std::vector<char*> fuseArgs = {argv[0],
                                   mountPoint.data(),
                                   const_cast<char*>("-f"),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>("-o"),
                                   options.data()};
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &operations, nullptr);
}
