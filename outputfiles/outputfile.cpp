#include "outputfile.h"

#include "fileresult.h"
#include "interruptsignals.h"
#include "latecloser.h"
#include "pagestage.h"
#include "systemresult.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray lineEnd("\r\n");
// As many links as the kernel follows on one open.
constexpr int maxLinkHops = 40;
// The bounded buffer of a copy the kernel cannot make by itself.
constexpr qint64 copyBuffer = qint64(1) << 20;
// The most a held write (an append, a write in place) gives the system in one call: between two
// calls an append asks whether the program is ending, and a write in place tells its progress.
// A slow share takes it in well under a second (FUSE in 4 KB calls of tens of ms at worst).
constexpr qint64 heldPiece = qint64(128) << 10;

// What one record writes: its text, held in memory or in a stage's file, then CR LF.
struct Content {
    const char* data = nullptr;
    qint64 size = 0;
    int stageFd = -1;
    bool ended = true; // a record's text: CR LF follows it
    qint64 ending() const { return ended ? lineEnd.size() : 0; }
    qint64 total() const { return size + ending(); }
};

// A descriptor closed when it goes out of use; close() tells how its close went.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd)
    {
        const int error = errno; // of the call that gave `fd`
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        errno = error;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    SystemResult close() { return SystemResult::of(::close(release()) == 0); }

private:
    int m_fd;
};

// How long a pipe, FIFO or socket may take nothing before its write fails.
std::atomic<int> stallMs{30000};

// A named temporary file in the output's folder, removed before the program ends on an
// interrupt signal for as long as it has its name.
class NamedTemporary {
public:
    NamedTemporary() = default;
    ~NamedTemporary() { remove(); }
    NamedTemporary(const NamedTemporary&) = delete;
    NamedTemporary& operator=(const NamedTemporary&) = delete;

    // Creates a new file under a temporary name in the folder, open for writing; -1 on failure.
    int create(int folderFd, mode_t mode);
    bool named() const { return !m_name.isEmpty(); }
    const QByteArray& name() const { return m_name; }
    // Renames the file to `name` in the same folder; once done, nothing is left to remove.
    SystemResult renameTo(const QByteArray& name)
    {
        // Held, so that the cleanup never removes a name that the rename has just given away.
        const InterruptSignals::Hold hold;
        if (::renameat(m_folderFd, m_name.constData(), m_folderFd, name.constData()) != 0)
            return SystemResult::failed(errno);
        m_name.clear();
        m_cleanup.reset();
        return {};
    }
    void remove()
    {
        if (!named())
            return;
        {
            const InterruptSignals::Hold hold;
            ::unlinkat(m_folderFd, m_name.constData(), 0);
            m_name.clear();
            m_cleanup.reset();
        }
    }

private:
    int m_folderFd = -1;
    QByteArray m_name;
    std::optional<InterruptSignals::Cleanup> m_cleanup;
};

// The name `path` is opened under, links followed (SQLite names a database's journal after
// it); for a file not there yet, its folder's.
QByteArray realName(const QByteArray& path)
{
    if (char* real = ::realpath(path.constData(), nullptr)) {
        QByteArray name(real);
        std::free(real);
        return name;
    }
    const qsizetype slash = path.lastIndexOf('/');
    char* folder =
        ::realpath(slash < 0 ? "." : (slash == 0 ? "/" : path.left(slash).constData()), nullptr);
    if (!folder)
        return path;
    QByteArray name(folder);
    std::free(folder);
    if (!name.endsWith('/'))
        name += '/';
    return name + path.mid(slash + 1);
}

// The files a record never writes that belong to the open site list: the list and the file of
// its last results, which lies beside the list as it was opened (a link's name, or one of its
// hard links), not beside the file the name leads to. Each by its name, links followed once,
// looked at again at each write as either may be replaced while the program runs; and by the
// identity each had when guarded, whatever names it since.
enum class Of { List, State };
struct GuardedList {
    QByteArray list;
    QByteArray state;
    // The list's, and the state's when it was there.
    QList<std::pair<Of, std::pair<dev_t, ino_t>>> opened;
};

GuardedList guardedListOf(const QByteArray& listName)
{
    GuardedList guarded;
    if (listName.isEmpty())
        return guarded;
    guarded.list = realName(listName);
    guarded.state = realName(listName + "-state");
    for (const Of base : {Of::List, Of::State}) {
        struct stat state {};
        if (::stat((base == Of::List ? guarded.list : guarded.state).constData(), &state) == 0)
            guarded.opened.append({base, {state.st_dev, state.st_ino}});
    }
    return guarded;
}

GuardedList& guardedList()
{
    static GuardedList guarded;
    return guarded;
}

bool systemFailure(FileResult* reason, int error = errno)
{
    *reason = FileResult::ofError(error);
    return false;
}

bool systemFailure(FileResult* reason, const SystemResult& result)
{
    return systemFailure(reason, result.error());
}

bool failure(FileResult* reason, const QString& text, FileResult::Kind kind = FileResult::RuledOut)
{
    *reason = FileResult(kind, text);
    return false;
}

bool linkFailure(FileResult* reason, int error)
{
    if (error == ELOOP)
        return failure(reason,
                       QStringLiteral("its links lead round in a loop (or more than %1 deep)")
                           .arg(maxLinkHops),
                       FileResult::Other);
    return systemFailure(reason, error);
}

// A name reached from the working folder fails as "No such file or directory" once that folder
// is deleted, which names neither; said as what it is.
bool startFolderFailure(const QByteArray& path, FileResult* reason, int error)
{
    char buffer[PATH_MAX];
    if (error == ENOENT && !path.startsWith('/') && ::getcwd(buffer, sizeof buffer) == nullptr &&
        errno == ENOENT)
        return failure(reason,
                       QStringLiteral("the folder the program was started in no longer exists"),
                       FileResult::kindOf(ENOENT));
    return linkFailure(reason, error);
}

// Waits until a pipe, FIFO or socket written without blocking takes bytes again; fails with
// ETIMEDOUT (Stalled) when it took nothing for the stall time.
SystemResult waitWritable(int fd)
{
    pollfd wanted{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&wanted, 1, stallMs.load());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return SystemResult::failed(ETIMEDOUT);
        return SystemResult::of(ready > 0);
    }
}

// Before each call of a held write: an append that is to stop fails (EINTR) and writes nothing
// more; a write in place has made progress.
SystemResult goOn(InterruptSignals::Hold* hold)
{
    if (!hold)
        return {};
    if (hold->stopped())
        return SystemResult::failed(EINTR);
    hold->progressed();
    return {};
}

// Writes the text and its line end at the file's position, in one call where the system takes
// them whole (heldPiece at most a call, under a hold).
SystemResult writeBytes(int fd, const char* data, qint64 size, qint64 ending,
                        InterruptSignals::Hold* hold = nullptr)
{
    iovec parts[2] = {{const_cast<char*>(data), size_t(size)},
                      {const_cast<char*>(lineEnd.constData()), size_t(ending)}};
    int first = 0;
    while (first < 2) {
        if (const SystemResult going = goOn(hold); !going)
            return going;
        iovec call[2] = {parts[first], first == 0 ? parts[1] : iovec{}};
        if (hold) {
            call[0].iov_len = qMin(call[0].iov_len, size_t(heldPiece));
            call[1].iov_len = qMin(call[1].iov_len, size_t(heldPiece) - call[0].iov_len);
        }
        const ssize_t done = ::writev(fd, call, 2 - first);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            if (const SystemResult waited = waitWritable(fd); !waited)
                return waited;
            continue;
        }
        if (done < 0)
            return SystemResult::failed(errno);
        if (done == 0 && parts[first].iov_len > 0)
            return SystemResult::failed(ENOSPC);
        size_t left = size_t(done);
        while (first < 2 && left >= parts[first].iov_len)
            left -= parts[first++].iov_len;
        if (first < 2) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return {};
}

// Copies `size` bytes of `in` from its start to `out` at its position: by the kernel where it
// can (same filesystem, or any file to a pipe or device), else through a bounded buffer, so
// that a page of any size never comes into memory whole (heldPiece at most a call, under a
// hold).
SystemResult copyFile(int out, int in, qint64 size, InterruptSignals::Hold* hold)
{
    enum { Range, SendFile, Buffer } method = Range;
    QByteArray buffer;
    off_t from = 0;
    while (from < size) {
        if (const SystemResult going = goOn(hold); !going)
            return going;
        const size_t piece = size_t(qMin<qint64>(size - from, hold ? heldPiece : qint64(1) << 30));
        ssize_t done;
        if (method == Range) {
            // Some filesystems copy nothing instead of refusing: the next way then.
            done = ::copy_file_range(in, &from, out, nullptr, piece, 0);
            if (done == 0 ||
                (done < 0 && (errno == EXDEV || errno == EINVAL || errno == EBADF ||
                              errno == EOPNOTSUPP || errno == ENOSYS || errno == ETXTBSY))) {
                method = SendFile; // another filesystem, an appended file, a pipe
                continue;
            }
        } else if (method == SendFile) {
            done = ::sendfile(out, in, &from, piece);
            if (done == 0 || (done < 0 && (errno == EINVAL || errno == ENOSYS))) {
                method = Buffer; // an appended file
                continue;
            }
        } else {
            if (buffer.isEmpty())
                buffer.resize(copyBuffer);
            done = ::pread(in, buffer.data(), qMin(piece, size_t(copyBuffer)), from);
            for (ssize_t sent = 0; done > 0 && sent < done;) {
                const ssize_t part = ::write(out, buffer.constData() + sent, size_t(done - sent));
                if (part < 0 && errno == EINTR)
                    continue;
                if (part < 0 && errno == EAGAIN) {
                    if (const SystemResult waited = waitWritable(out); !waited)
                        return waited;
                    continue;
                }
                if (part <= 0)
                    return SystemResult::failed(part == 0 ? ENOSPC : errno);
                sent += part;
            }
            if (done > 0)
                from += done;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            if (const SystemResult waited = waitWritable(out); !waited)
                return waited;
            continue;
        }
        if (done < 0)
            return SystemResult::failed(errno);
        if (done == 0) // the stage is shorter than it says
            return SystemResult::failed(EIO);
    }
    return {};
}

// `hold`: the hold the write is under, for an append or a write in place.
SystemResult writeContent(int fd, const Content& content, InterruptSignals::Hold* hold = nullptr)
{
    if (content.stageFd < 0)
        return writeBytes(fd, content.data, content.size, content.ending(), hold);
    const SystemResult copied = copyFile(fd, content.stageFd, content.size, hold);
    return copied ? writeBytes(fd, nullptr, 0, content.ending(), hold) // the line end alone
                  : copied;
}

// Reserves the space of `size` bytes from `offset` without changing the file's length, so that
// a full disk fails before the file is touched. Filesystems without reservations pass.
SystemResult reserve(int fd, off_t offset, qint64 size)
{
    // A file size limit (ulimit -f) would stop the write part way: it fails here instead.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        quint64(offset) + quint64(size) > quint64(limit.rlim_cur))
        return SystemResult::failed(EFBIG);
    int result;
    do
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, off_t(size));
    while (result != 0 && errno == EINTR);
    return SystemResult::of(result == 0 || errno == EOPNOTSUPP || errno == ENOSYS);
}

// The descriptors open when the program started, before it opened any file of its own.
QList<int> scanDescriptors()
{
    QList<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    while (const dirent* entry = ::readdir(dir)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        if (ok && fd != ::dirfd(dir))
            fds.append(fd);
    }
    ::closedir(dir);
    return fds;
}

const QList<int>& startingDescriptors()
{
    static const QList<int> fds = scanDescriptors();
    return fds;
}

// Taken when the program is loaded, before main opens anything.
[[maybe_unused]] const bool startingDescriptorsNoted = !startingDescriptors().isEmpty();

// The descriptor that a name the kernel opens specially stands for (`/dev/stdout`,
// `/dev/stderr`, `/dev/fd/N`, `/proc/self/fd/N`), or -1 for any other name.
int specialDescriptor(const QByteArray& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.startsWith(prefix)) {
            bool ok = false;
            const int fd = path.mid(qsizetype(std::strlen(prefix))).toInt(&ok);
            return ok && fd >= 0 ? fd : -1;
        }
    }
    return -1;
}

// The output file's place, reached as opening its name for writing would reach it.
struct Target {
    QByteArray folder; // links followed, absolute
    QByteArray name;   // last part, not a link
    Descriptor folderFd;
    bool exists = false;
    struct stat state {};
    QByteArray special; // a name the kernel opens specially, for a descriptor started with
    // The file under the name that was last found to be none of the program's own: a write
    // looks again before it renames, and only a file that is another by then is looked at anew.
    mutable std::optional<std::pair<dev_t, ino_t>> notOwn;
    QByteArray path() const { return folder.endsWith('/') ? folder + name : folder + '/' + name; }
};

// The absolute name of the folder open as `fd`, as the kernel tells it; empty where it cannot
// (no /proc, a folder removed since).
QByteArray descriptorPath(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(self.constData(), buffer, sizeof buffer);
    if (length <= 0 || length >= ssize_t(sizeof buffer) || buffer[0] != '/')
        return {};
    const QByteArray path(buffer, length);
    return path.endsWith(" (deleted)") ? QByteArray() : path;
}

// Every level of link is followed, `..` after links, as the kernel does; a dangling link
// leads to the file it finally names.
bool resolve(const QByteArray& fileName, Target* target, FileResult* reason)
{
    QByteArray path = fileName;
    for (int hops = 0;;) {
        const int descriptor = specialDescriptor(path);
        if (descriptor >= 0) {
            // What opening the name reaches, but only for what the program was given: never
            // the list, a page's stage or another file of the program's own.
            if (!startingDescriptors().contains(descriptor))
                return failure(reason,
                               QStringLiteral("it names descriptor %1, which the program was not "
                                              "started with")
                                   .arg(descriptor));
            target->special = path;
            target->exists = true;
            return true;
        }
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder =
            slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
        const QByteArray name = path.mid(slash + 1);
        if (name.isEmpty() || name == "." || name == "..") {
            // "dir/", "dir/..": a folder or nothing, never a file.
            struct stat state {};
            if (::stat(path.constData(), &state) != 0)
                return startFolderFailure(path, reason, errno);
            return S_ISDIR(state.st_mode)
                       ? failure(reason, QStringLiteral("it is a directory"), FileResult::Other)
                       : systemFailure(reason, ENOTDIR);
        }
        // The folder as the kernel reaches it; its name with links followed is the one the
        // kernel gives the descriptor, where it can tell one.
        target->folderFd.reset(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (target->folderFd.get() < 0)
            return startFolderFailure(path, reason, errno);
        target->folder = descriptorPath(target->folderFd.get());
        if (target->folder.isEmpty()) {
            char* real = ::realpath(folder.constData(), nullptr);
            if (!real)
                return startFolderFailure(path, reason, errno);
            target->folder = real;
            std::free(real);
        }
        target->name = name;
        if (::fstatat(target->folderFd.get(), name.constData(), &target->state,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            target->exists = false;
            return errno == ENOENT || systemFailure(reason);
        }
        target->exists = true;
        if (!S_ISLNK(target->state.st_mode))
            return true;
        if (++hops > maxLinkHops)
            return linkFailure(reason, ELOOP);
        QByteArray link(qMax<qsizetype>(qsizetype(target->state.st_size), 255) + 1, '\0');
        const ssize_t length = ::readlinkat(target->folderFd.get(), name.constData(), link.data(),
                                            size_t(link.size()));
        if (length < 0 || length >= link.size()) // changed since it was looked at
            return systemFailure(reason, length < 0 ? errno : EAGAIN);
        link.truncate(length);
        path = link.startsWith('/') ? link : target->path().chopped(name.size()) + link;
    }
}

struct FileId {
    dev_t device;
    ino_t inode;
    QByteArray what; // why it is refused
    bool is(const struct stat& state) const
    {
        return device == state.st_dev && inode == state.st_ino;
    }
};

// The files of the site list: the list, the database's journal and write-ahead files, and
// any file the program keeps beside the list (add a new one here): the records' last results
// and their journal, beside the list as opened and beside the list's own file.
const struct {
    Of base;
    const char* suffix;
    const char* what; // why a run refuses it
    const char* part; // what it is of the list
} partsOfTheList[] = {{Of::List, "", "it is the open site list", "itself"},
                      {Of::List, "-journal", "it is the open site list", "its journal file"},
                      {Of::List, "-wal", "it is the open site list", "its journal file"},
                      {Of::List, "-shm", "it is the open site list", "its journal file"},
                      {Of::State, "", "it is the file of the open site list's last results",
                       "the file of its last results"},
                      {Of::State, "-journal", "it is the file of the open site list's last results",
                       "the journal of its last results"},
                      {Of::State, "-wal", "it is the file of the open site list's last results",
                       "the journal of its last results"},
                      {Of::State, "-shm", "it is the file of the open site list's last results",
                       "the journal of its last results"},
                      {Of::List, "-state", "it is the file of the open site list's last results",
                       "the file of its last results"},
                      {Of::List, "-state-journal",
                       "it is the file of the open site list's last results",
                       "the journal of its last results"}};

// The entry of partsOfTheList that `path` (whose identity is `state`, when it exists) is of the
// guarded list, by name or by identity; null when it is none.
const auto* partOfListAt(const GuardedList& guarded, const QByteArray& path,
                         const struct stat* state)
{
    using Part = decltype(&partsOfTheList[0]);
    // The list and its state as they were opened, should their names now hold others.
    for (const auto& [base, identity] : guarded.opened) {
        if (state && identity == std::pair(state->st_dev, state->st_ino)) {
            for (const auto& entry : partsOfTheList) {
                if (entry.base == base && !*entry.suffix)
                    return &entry;
            }
        }
    }
    // Beside a list that is no link the two bases name the same files: looked at once.
    const bool stateBesideList = guarded.state == guarded.list + "-state";
    for (const auto& entry : partsOfTheList) {
        if (entry.base == Of::List && stateBesideList &&
            QByteArray(entry.suffix).startsWith("-state"))
            continue;
        const QByteArray part =
            (entry.base == Of::List ? guarded.list : guarded.state) + entry.suffix;
        struct stat other {};
        if (path == part || (state && ::stat(part.constData(), &other) == 0 &&
                             other.st_dev == state->st_dev && other.st_ino == state->st_ino))
            return &entry;
    }
    return Part(nullptr);
}

// The programs beside the running one (in its folder, as built or installed), loaded or not.
const char* const besideTheProgram[] = {"libpagelark-window.so", "pagelark-sites",
                                        PAGELARK_MODULE_DIR "/libpagelark-window.so"};

// The running program (first), the libraries it has loaded and the programs beside it, by file
// identity. Looked up again only when the set of loaded objects may have changed, so a run of
// many records pays for it once.
const QList<FileId>& ownFiles()
{
    static QList<FileId> files;
    static unsigned long long seenAdds = ~0ULL;
    unsigned long long adds = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<unsigned long long*>(data) = info->dlpi_adds;
            return 1;
        },
        &adds);
    if (adds == seenAdds && !files.isEmpty())
        return files;
    seenAdds = adds;
    files.clear();
    struct stat state {};
    if (::stat("/proc/self/exe", &state) == 0)
        files.append({state.st_dev, state.st_ino, "it is the running program"});
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            struct stat loaded {};
            if (info->dlpi_name && *info->dlpi_name && ::stat(info->dlpi_name, &loaded) == 0)
                static_cast<QList<FileId>*>(data)->append(
                    {loaded.st_dev, loaded.st_ino,
                     "it is a library the running program has loaded"});
            return 0;
        },
        &files);
    char* program = ::realpath("/proc/self/exe", nullptr);
    if (program) {
        QByteArray folder(program);
        std::free(program);
        folder.truncate(folder.lastIndexOf('/') + 1);
        for (const char* name : besideTheProgram) {
            if (::stat((folder + name).constData(), &state) == 0)
                files.append({state.st_dev, state.st_ino,
                              "it is " +
                                  QByteArray(name).mid(QByteArray(name).lastIndexOf('/') + 1) +
                                  ", part of the program"});
        }
    }
    return files;
}

// Why the file that `path` names (whose identity is `state`, when it exists) is never an output
// file, or empty when it may be one: a page written over the program, its libraries, the
// programs beside it or the site list breaks the next start or the list.
QString ownFileReason(const QByteArray& path, const struct stat* state)
{
    const GuardedList& guarded = guardedList();
    if (!guarded.list.isEmpty()) {
        if (const auto* part = partOfListAt(guarded, path, state))
            return QString::fromLatin1(part->what);
    }
    if (state) {
        for (const FileId& own : ownFiles()) {
            if (own.is(*state))
                return QString::fromUtf8(own.what);
        }
    }
    return {};
}

// Whether the file `state` (when the name holds one) under the target's name is one of the
// program's own, which is then refused.
bool refusedAt(const Target& target, const struct stat* state, FileResult* reason)
{
    if (state && target.notOwn == std::pair(state->st_dev, state->st_ino))
        return false;
    const QString why = ownFileReason(target.path(), state);
    if (!why.isEmpty())
        return !failure(reason, why);
    if (state)
        target.notOwn = std::pair(state->st_dev, state->st_ino);
    return false;
}

bool refusedAsOwn(const Target& target, FileResult* reason)
{
    return refusedAt(target, target.exists ? &target.state : nullptr, reason);
}

// The check of refusedAsOwn() on a file opened since, or on the name a rename is about to
// replace: the name may have come to mean another file meanwhile.
bool refusedOpen(const Target& target, const struct stat& state, FileResult* reason)
{
    return refusedAt(target, &state, reason);
}

bool refusedBeforeRename(const Target& target, FileResult* reason)
{
    struct stat state {};
    const bool exists =
        ::fstatat(target.folderFd.get(), target.name.constData(), &state, AT_SYMLINK_NOFOLLOW) == 0;
    return refusedAt(target, exists ? &state : nullptr, reason);
}

// Gives an unnamed file a name in the folder.
SystemResult giveName(int fd, int folderFd, const QByteArray& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return {};
    if (errno != ENOENT) // no /proc: the direct way, open to privileged users only
        return SystemResult::failed(errno);
    return SystemResult::of(::linkat(fd, "", folderFd, name.constData(), AT_EMPTY_PATH) == 0);
}

// Short and fixed in length whatever the target's name, so that any name that can be written
// in place can be replaced.
QByteArray makeTemporaryName()
{
    return ".pagelark-" +
           QByteArray::number(QRandomGenerator::global()->generate64() % 2821109907456ULL, 36)
               .rightJustified(8, '0');
}

int NamedTemporary::create(int folderFd, mode_t mode)
{
    remove();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = makeTemporaryName();
        // Its removal is registered before it exists, so that no signal between its making and
        // the registration leaves it behind.
        const InterruptSignals::Hold hold;
        m_cleanup.emplace([folderFd, name] { ::unlinkat(folderFd, name.constData(), 0); });
        const int fd =
            ::openat(folderFd, name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_folderFd = folderFd;
            m_name = name;
            return fd;
        }
        const int error = errno;
        m_cleanup.reset();
        errno = error;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

// Copies the extended attributes (ACLs among them) of `from` to `to`; fails when one cannot be
// given.
SystemResult copyAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return SystemResult::of(size == 0 || errno == ENOTSUP);
    QByteArray names(size, '\0');
    size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size < 0)
        return SystemResult::failed(errno);
    names.truncate(size);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0)
            return SystemResult::failed(errno);
        QByteArray value(length, '\0');
        if (::fgetxattr(from, name.constData(), value.data(), size_t(value.size())) != length ||
            ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return SystemResult::failed(errno);
    }
    return {};
}

enum class Outcome { Done, Failed, Cannot };

// A stage that lies in the target's folder can itself become the file, with no copy.
bool stageFits(const Target& target, PageStage* stage)
{
    struct stat folder {};
    return stage && ::fstat(target.folderFd.get(), &folder) == 0 &&
           stage->linkableInto(folder.st_dev, folder.st_ino);
}

// The line end after the page, written into a stage that becomes the file, unless it is there.
SystemResult endStage(PageStage& stage)
{
    return stage.endLine();
}

// The bytes of a file about to be given its name are on disk first, so that a crash never
// leaves an empty or short file under the name where the last good copy was.
SystemResult syncData(int fd)
{
    int result;
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return SystemResult::of(result == 0 || errno == EINVAL || errno == EROFS); // nothing to sync
}

// The folders that files were named in since the last syncWritten(), each open: an fsync of
// each at the end of the run puts their entries on disk, once per folder however many names
// it was given, while every file's bytes are on disk before it is named. A sync of the whole
// filesystem would also wait for every other program's unwritten data there. A run over many
// folders keeps few open: the one named in longest ago is synced then, and once more at the
// end if it is named in again.
constexpr std::size_t maxFoldersOpen = 32;
struct WrittenFolders {
    struct Folder {
        dev_t device;
        ino_t inode;
        int fd;
    };
    std::deque<Folder> open;             // oldest first
    QSet<QPair<quint64, quint64>> known; // device, inode of those open
    int failed = 0;                      // errno of a sync made early that failed
};

WrittenFolders& writtenFolders()
{
    static WrittenFolders folders;
    return folders;
}

// Syncs the folder's entries and lets go of it.
SystemResult syncAndClose(const WrittenFolders::Folder& folder)
{
    int result;
    do
        result = ::fsync(folder.fd);
    while (result != 0 && errno == EINTR);
    // EINVAL, EROFS: nothing to sync.
    const SystemResult synced = SystemResult::of(result == 0 || errno == EINVAL || errno == EROFS);
    ::close(folder.fd);
    return synced;
}

// Notes the target's folder, synced once at the end of the run.
void noteWritten(const Target& target)
{
    struct stat state {};
    if (::fstat(target.folderFd.get(), &state) != 0)
        return;
    WrittenFolders& folders = writtenFolders();
    const QPair<quint64, quint64> identity{quint64(state.st_dev), quint64(state.st_ino)};
    if (folders.known.contains(identity))
        return;
    if (folders.open.size() >= maxFoldersOpen) {
        const WrittenFolders::Folder oldest = folders.open.front();
        folders.open.pop_front();
        folders.known.remove({quint64(oldest.device), quint64(oldest.inode)});
        if (const SystemResult synced = syncAndClose(oldest); !synced && folders.failed == 0)
            folders.failed = synced.error();
    }
    // The folder open as a path only may not be synced: opened for reading.
    const int fd = ::openat(target.folderFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        folders.known.insert(identity);
        folders.open.push_back({state.st_dev, state.st_ino, fd});
    }
}

// A file that does not exist yet appears whole or not at all, in both modes: an unnamed file
// given its name, or where the folder has no unnamed files, a named temporary renamed to it.
// Its bytes are on disk before it is named (a stage's mostly synced ahead), so that the end of
// the run has only the folder's entries left to sync.
bool createNew(const Target& target, const Content& content, PageStage* stage, FileResult* reason)
{
    const bool useStage = stageFits(target, stage);
    Descriptor own;
    const int fd =
        useStage ? stage->fd()
                 : ::openat(target.folderFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (!useStage)
        own.reset(fd);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return systemFailure(reason);
        NamedTemporary temporary;
        own.reset(temporary.create(target.folderFd.get(), 0666));
        if (own.get() < 0)
            return systemFailure(reason);
        SystemResult written = writeContent(own.get(), content);
        if (written)
            written = syncData(own.get());
        if (written)
            written = own.close();
        if (!written)
            return systemFailure(reason, written);
        if (refusedBeforeRename(target, reason))
            return false;
        if (const SystemResult renamed = temporary.renameTo(target.name); !renamed)
            return systemFailure(reason, renamed);
        noteWritten(target);
        return true;
    }
    if (useStage) {
        SystemResult ended = endStage(*stage);
        if (ended)
            ended = stage->sync();
        if (!ended) {
            stage->truncate(stage->size());
            return systemFailure(reason, ended);
        }
    } else {
        SystemResult written = writeContent(fd, content);
        if (written)
            written = syncData(fd);
        if (!written)
            return systemFailure(reason, written);
    }
    if (refusedBeforeRename(target, reason)) {
        if (useStage)
            stage->truncate(stage->size());
        return false;
    }
    if (const SystemResult named = giveName(fd, target.folderFd.get(), target.name); !named) {
        if (useStage)
            stage->truncate(stage->size());
        return systemFailure(reason, named);
    }
    if (useStage) {
        stage->handOver();
    } else if (const SystemResult closed = own.close(); !closed) {
        return systemFailure(reason, closed);
    }
    noteWritten(target);
    return true;
}

// A new file with the old one's owner, group, mode and attributes, renamed over it. Cannot
// when one of those cannot be given or the folder may not be written in.
Outcome replaceByRename(const Target& target, int oldFd, const struct stat& old,
                        const Content& content, PageStage* stage, FileResult* reason)
{
    const int folderFd = target.folderFd.get();
    const bool useStage = stageFits(target, stage);
    Descriptor own;
    NamedTemporary temporary; // where the folder has no unnamed files
    QByteArray named;         // an unnamed file's temporary name, once it has one
    const auto fail = [&](Outcome outcome, int error) {
        if (!named.isEmpty())
            ::unlinkat(folderFd, named.constData(), 0);
        temporary.remove();
        if (useStage)
            stage->truncate(stage->size());
        systemFailure(reason, error);
        return outcome;
    };
    const bool unnamed =
        useStage || (own.reset(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)),
                     own.get() >= 0);
    if (!unnamed) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return Outcome::Cannot; // the folder may not be written in: the file may be
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(Outcome::Failed, errno);
        own.reset(temporary.create(folderFd, 0600));
        if (own.get() < 0) {
            const int error = errno;
            return error == EACCES || error == EPERM ? Outcome::Cannot
                                                     : fail(Outcome::Failed, error);
        }
    }
    const int fd = useStage ? stage->fd() : own.get();

    // Owner first: giving a file away clears its set-id bits.
    struct stat mine {};
    if (::fstat(fd, &mine) != 0)
        return fail(Outcome::Failed, errno);
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return fail(errno == EPERM ? Outcome::Cannot : Outcome::Failed, errno);
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(Outcome::Cannot, errno);
    if (const SystemResult copied = copyAttributes(oldFd, fd); !copied)
        return fail(Outcome::Cannot, copied.error());

    SystemResult filled = useStage ? endStage(*stage) : writeContent(fd, content);
    if (filled)
        filled = useStage ? stage->sync() : syncData(fd);
    if (!filled)
        return fail(Outcome::Failed, filled.error());
    // From the name's making to the rename, signals wait: no name is left behind.
    const InterruptSignals::Hold hold;
    for (int attempt = 0; attempt < 8 && unnamed && named.isEmpty(); ++attempt) {
        const QByteArray name = makeTemporaryName();
        const SystemResult given = giveName(fd, folderFd, name);
        if (given)
            named = name;
        else if (given.error() != EEXIST)
            return fail(Outcome::Failed, given.error());
    }
    const QByteArray from = unnamed ? named : temporary.name();
    if (from.isEmpty())
        return fail(Outcome::Failed, EEXIST);
    if (!useStage) {
        if (const SystemResult closed = own.close(); !closed)
            return fail(Outcome::Failed, closed.error());
    }
    FileResult refused;
    if (refusedBeforeRename(target, &refused)) {
        fail(Outcome::Failed, 0);
        *reason = refused;
        return Outcome::Failed;
    }
    const SystemResult renamed =
        unnamed ? SystemResult::of(::renameat(folderFd, from.constData(), folderFd,
                                              target.name.constData()) == 0)
                : temporary.renameTo(target.name);
    if (!renamed)
        return fail(Outcome::Failed, renamed.error());
    named.clear();
    if (useStage)
        stage->handOver();
    noteWritten(target);
    return Outcome::Done;
}

// Takes the file's advisory lock, which every run holds while it writes a file in place or
// appends to it and cuts such a write back: two runs never write into one file at once, and a
// cut-back removes only the bytes of its own run. Filesystems without locks pass.
SystemResult lockFile(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return SystemResult::of(result == 0 || errno == ENOLCK || errno == EOPNOTSUPP ||
                            errno == EINVAL);
}

// Overwrites the file where it is, its space reserved first. A signal meanwhile takes effect
// once the write is done, for as long as it makes progress (a stall time with no byte written
// lets it go), so that only kill -9, an I/O error or a stalled share can leave new text
// followed by old.
bool overwrite(Descriptor& fd, const Content& content, FileResult* reason)
{
    SystemResult done = lockFile(fd.get());
    if (done)
        done = reserve(fd.get(), 0, content.total());
    if (!done)
        return systemFailure(reason, done);
    {
        InterruptSignals::Hold hold(InterruptSignals::Hold::Bound::Progress, stallMs.load());
        done = writeContent(fd.get(), content, &hold);
        if (done)
            done = SystemResult::of(::ftruncate(fd.get(), off_t(content.total())) == 0);
        if (!done)
            return systemFailure(reason, done);
    }
    done = syncData(fd.get());
    if (done)
        done = fd.close();
    return done || systemFailure(reason, done);
}

bool appendTo(Descriptor& fd, const Content& content, FileResult* reason)
{
    if (const SystemResult locked = lockFile(fd.get()); !locked)
        return systemFailure(reason, locked);
    const off_t length = ::lseek(fd.get(), 0, SEEK_END);
    if (length < 0)
        return systemFailure(reason);
    if (const SystemResult reserved = reserve(fd.get(), length, content.total()); !reserved)
        return systemFailure(reason, reserved);
    // The record goes whole or not at all: a signal that comes meanwhile stops the append at
    // its next write, and only once it has stopped (its hold ended) is it cut back, while the
    // file is still open; a cut-back beside a write would leave a piece of it.
    const int target = fd.get();
    SystemResult written;
    {
        const InterruptSignals::Cleanup cutBack(
            [target, length] { [[maybe_unused]] const int cut = ::ftruncate(target, length); });
        InterruptSignals::Hold hold(InterruptSignals::Hold::Bound::NextWrite);
        written = writeContent(target, content, &hold);
        // On disk before the run goes on, as a replacement is (not held: a signal meanwhile
        // cuts the record back, whole).
        if (written)
            written = syncData(target);
        if (!written) {
            [[maybe_unused]] const int cut = ::ftruncate(target, length);
        }
    }
    if (!written)
        return systemFailure(reason, written);
    const SystemResult closed = fd.close();
    return closed || systemFailure(reason, closed);
}

// Writes a non-regular file opened without blocking: a device as it is, a pipe, FIFO or socket
// without blocking, so that a reader that takes nothing for the stall time fails the write.
bool writeStream(Descriptor& fd, const struct stat& state, const Content& content,
                 FileResult* reason)
{
    const int flags = ::fcntl(fd.get(), F_GETFL);
    const bool paced = S_ISFIFO(state.st_mode) || S_ISSOCK(state.st_mode);
    if (flags < 0 ||
        ::fcntl(fd.get(), F_SETFL, paced ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0)
        return systemFailure(reason);
    SystemResult written = writeContent(fd.get(), content);
    if (written)
        written = fd.close();
    if (written)
        return true;
    if (written.kind() == FileResult::Stalled)
        return failure(reason,
                       QStringLiteral("no program took any of it for %1 s")
                           .arg(QString::number((stallMs.load() + 999) / 1000)),
                       FileResult::Stalled);
    return systemFailure(reason, written);
}

// The names the kernel opens specially, for a descriptor the program was started with: a
// regular file is opened again by the name, as a program opening it would, and written in place
// (overwritten, or appended to); a pipe, socket or device is written through the descriptor
// itself, which is what opening the name reaches (a socket cannot be opened again, and a pipe
// of another user's may not be).
bool writeStarting(const QByteArray& path, int descriptor, const Content& content, bool append,
                   FileResult* reason)
{
    struct stat given {};
    if (::fstat(descriptor, &given) != 0)
        return systemFailure(reason);
    if (!S_ISREG(given.st_mode) && !S_ISDIR(given.st_mode)) {
        const QString why = ownFileReason({}, &given);
        if (!why.isEmpty())
            return failure(reason, why);
        Descriptor fd(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
        if (fd.get() < 0)
            return systemFailure(reason);
        // The description is shared with whoever gave it: its flags are put back after.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        const bool written = writeStream(fd, given, content, reason);
        if (flags >= 0)
            ::fcntl(descriptor, F_SETFL, flags);
        return written;
    }
    Descriptor fd(
        ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0)));
    if (fd.get() < 0)
        return systemFailure(reason);
    struct stat state {};
    if (::fstat(fd.get(), &state) != 0)
        return systemFailure(reason);
    const QString why = ownFileReason({}, &state);
    if (!why.isEmpty())
        return failure(reason, why);
    if (S_ISDIR(state.st_mode))
        return failure(reason, QStringLiteral("it is a directory"), FileResult::Other);
    if (!S_ISREG(state.st_mode))
        return writeStream(fd, state, content, reason);
    return append ? appendTo(fd, content, reason) : overwrite(fd, content, reason);
}

bool writeTo(const QByteArray& fileName, const Content& content, PageStage* stage, bool append,
             FileResult* reason)
{
    if (fileName.isEmpty())
        return failure(reason, QStringLiteral("the name is empty"));
    if (fileName.contains('\0'))
        return failure(reason, QStringLiteral("the name holds a NUL character, which no file "
                                              "name can hold"));
    if (stage && !stage->isOpen())
        return failure(reason,
                       stage->errorString().isEmpty() ? QStringLiteral("the page is gone")
                                                      : stage->errorString(),
                       stage->failure().ok() ? FileResult::Other : stage->failure().kind());
    Target target;
    if (!resolve(fileName, &target, reason))
        return false;
    if (!target.special.isEmpty())
        return writeStarting(target.special, specialDescriptor(target.special), content, append,
                             reason);
    if (target.exists && S_ISDIR(target.state.st_mode))
        return failure(reason, QStringLiteral("it is a directory"), FileResult::Other);
    if (refusedAsOwn(target, reason))
        return false;
    if (!target.exists)
        return createNew(target, content, stage, reason);

    // Opening the file for writing is the check that it may be written, for the user the
    // program runs as; without waiting, so that a FIFO nobody reads fails instead of hanging;
    // never truncating, so that the file opened can be checked before anything is written.
    Descriptor fd(::openat(target.folderFd.get(), target.name.constData(),
                           O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC |
                               (append ? O_APPEND : 0)));
    if (fd.get() < 0) {
        if (errno == ENXIO && S_ISFIFO(target.state.st_mode))
            return failure(reason, QStringLiteral("it is a FIFO and no program is reading it"));
        return systemFailure(reason);
    }
    struct stat state {};
    if (::fstat(fd.get(), &state) != 0)
        return systemFailure(reason);
    if (refusedOpen(target, state, reason))
        return false;

    // Devices and FIFOs are written as they are, as overwriting them would.
    if (!S_ISREG(state.st_mode))
        return writeStream(fd, state, content, reason);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return systemFailure(reason);
    if (append)
        return appendTo(fd, content, reason);
    // A rename keeps what overwriting would only for a file with one name.
    if (state.st_nlink == 1) {
        switch (replaceByRename(target, fd.get(), state, content, stage, reason)) {
        case Outcome::Done:
            // The old file is gone from every folder; freeing its space holds nothing up.
            LateCloser::close(fd.release());
            return true;
        case Outcome::Failed:
            return false;
        case Outcome::Cannot:
            break;
        }
    }
    return overwrite(fd, content, reason);
}

FileResult writeSettled(const QByteArray& fileName, const Content& content, PageStage* stage,
                        bool append)
{
    FileResult reason;
    if (writeTo(fileName, content, stage, append, &reason))
        return {};
    // The space of the files replaced a moment ago may not be free yet.
    if (reason.kind() == FileResult::NoSpace && LateCloser::settle()) {
        reason = {};
        if (writeTo(fileName, content, stage, append, &reason))
            return {};
    }
    return reason;
}

FileResult finish(const FileResult& result, const QByteArray& fileName,
                  const QString& noun = QStringLiteral("Output file "))
{
    if (result)
        return result;
    QByteArray shown = fileName;
    shown.replace('\0', "\\0");
    return {result.kind(),
            QStringLiteral("%3%1 cannot be written: %2")
                .arg(shown.isEmpty() ? QStringLiteral("\"\"") : QFile::decodeName(shown),
                     result.message(), noun)};
}

} // namespace

FileResult OutputFile::write(const QByteArray& fileName, const QByteArray& text, bool append)
{
    const Content content{text.constData(), text.size(), -1};
    return finish(writeSettled(fileName, content, nullptr, append), fileName);
}

FileResult OutputFile::write(const QString& fileName, const QByteArray& text, bool append)
{
    return write(QFile::encodeName(fileName), text, append);
}

FileResult OutputFile::writeWhole(const QByteArray& fileName, const QByteArray& bytes)
{
    Content content{bytes.constData(), bytes.size(), -1};
    content.ended = false;
    return finish(writeSettled(fileName, content, nullptr, false), fileName, {});
}

FileResult OutputFile::write(const QByteArray& fileName, PageStage& page, bool append)
{
    const Content content{nullptr, page.size(), page.fd()};
    return finish(writeSettled(fileName, content, &page, append), fileName);
}

void OutputFile::guard(const QByteArray& fileName)
{
    guardedList() = guardedListOf(fileName);
}

QString OutputFile::partOfList(const QByteArray& listPath, const QByteArray& fileName)
{
    struct stat state {};
    const bool exists = ::stat(fileName.constData(), &state) == 0;
    const auto* part = partOfListAt(guardedListOf(listPath), fileName, exists ? &state : nullptr);
    return part ? QString::fromLatin1(part->part) : QString();
}

void OutputFile::setStallTime(int milliseconds)
{
    stallMs.store(milliseconds);
}

FileResult OutputFile::syncWritten()
{
    WrittenFolders& folders = writtenFolders();
    int error = std::exchange(folders.failed, 0);
    for (const WrittenFolders::Folder& folder : folders.open) {
        if (const SystemResult synced = syncAndClose(folder); !synced && error == 0)
            error = synced.error();
    }
    folders.open.clear();
    folders.known.clear();
    if (error != 0)
        return FileResult::ofError(error,
                                   QStringLiteral("The files written cannot be put on disk: "));
    return {};
}

QByteArray OutputFile::finalFolder(const QByteArray& fileName)
{
    Target target;
    FileResult reason;
    if (fileName.isEmpty() || fileName.contains('\0') || !resolve(fileName, &target, &reason))
        return {};
    return target.folder;
}
