// Output files as users set them up: links, other users' files, hard links, full disks, odd
// names, FIFOs. Each case starts from real files in a folder of its own and checks every name
// in that folder afterwards: kind, content or link target, owner, mode and link count, and that
// nothing else was left there. Every case runs with the page in memory and staged on disk.
#include "faultpages.h"
#include "interruptsignals.h"
#include "latecloser.h"
#include "outputfile.h"
#include "pagestage.h"
#include "slowmount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr int Writer = -1; // the user who writes the page
constexpr int Root = 0;
constexpr int Nobody = 65534;

struct Entry {
    QByteArray name; // within the case's folder
    char kind = 'f'; // f file, l link, d folder, p FIFO
    QByteArray data; // a file's content, a link's target
    int mode = 0644;
    int owner = Writer; // its user and the group of the same number
    int links = 1;      // afterwards: the file's link count
    QByteArray hardLinkOf;
    QByteArray note; // a file's extended attribute user.note, when not empty
};

Entry file(const QByteArray& name, const QByteArray& content, int mode = 0644, int owner = Writer)
{
    return {name, 'f', content, mode, owner, 1, {}, {}};
}
Entry linkTo(const QByteArray& name, const QByteArray& target)
{
    return {name, 'l', target, 0777, Writer, 1, {}, {}};
}
Entry folder(const QByteArray& name, int mode = 0755)
{
    return {name, 'd', {}, mode, Writer, 1, {}, {}};
}
Entry fifo(const QByteArray& name)
{
    return {name, 'p', {}, 0644, Writer, 1, {}, {}};
}
Entry withNote(Entry entry, const QByteArray& note)
{
    entry.note = note;
    return entry;
}
Entry withLinks(Entry entry, int links)
{
    entry.links = links;
    return entry;
}
Entry secondName(const QByteArray& name, const QByteArray& of)
{
    return {name, 'f', {}, 0644, Writer, 1, of, {}};
}

using Entries = QList<Entry>;

enum class Form { Bytes, StageBeside, StageElsewhere };

// The writes a signal ends while they are under way, each with what it must leave.
enum class Interrupted {
    // On a filesystem without unnamed files (FUSE here) a page is written under a temporary
    // name: neither that name nor part of the page under the file's own name is left.
    NewFileWithoutUnnamedFiles,
    ReplacementWithoutUnnamedFiles, // and the replaced file keeps its old text
    // A file with two hard links is overwritten in place: the signal takes effect once that
    // write is done, so both names show the whole new page, never new text followed by old.
    InPlace,
    // Run A appends a large page to a log; meanwhile run B appends a short one; then A is
    // ended and cuts its append back. B's record stays, after the old text.
    AppendBesideAnotherRun,
    // On a slow share (each 4 KB write late), so that each write outlasts the signal's 5 s
    // hold on writes that stop: an append stops at its next write and only then is cut back,
    // so the log ends with its old text exactly, soon after the signal.
    AppendOnSlowShare,
    // A long write in place through a hard link there: held while it makes progress, past
    // those 5 s, so both names show the whole new page and no old text after it.
    InPlaceOnSlowShare,
    // A replacement there by a named temporary, whose close waits for the share: the signal
    // comes inside the hold that ends with the rename, which holds it no longer than that.
    RenameOnSlowShare,
};

const QByteArray page = "<p>the new page</p>";
const QByteArray written = page + "\r\n";
const QByteArray old = "old text\r\n";

bool isRoot()
{
    return geteuid() == 0;
}

// Run once, when set, as soon as a replacement has been given its temporary name: after the
// write looked at its target, before it renames the new file over it.
std::function<void()> onTemporaryNamed;

// Every name under `root`, as bytes, links not followed.
QList<QByteArray> namesUnder(const QByteArray& root, const QByteArray& prefix = {})
{
    QList<QByteArray> names;
    DIR* dir = opendir(root.constData());
    if (!dir)
        return {"(unreadable folder)"};
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        names << prefix + name;
        struct stat state {};
        if (lstat(root + '/' + name, &state) == 0 && S_ISDIR(state.st_mode))
            names << namesUnder(root + '/' + name, prefix + name + '/');
    }
    closedir(dir);
    return names;
}

QByteArray contentOf(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(unreadable)";
    QByteArray content;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, n);
    ::close(fd);
    return content;
}
} // namespace

// The writes name their new files with linkat(); this one, which the test links in place of
// the C library's, lets a test change the target in that moment.
extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) noexcept
{
    const int result = int(::syscall(SYS_linkat, fromFd, from, toFd, to, flags));
    if (result == 0 && onTemporaryNamed && std::strncmp(to, ".pagelark-", 10) == 0)
        std::exchange(onTemporaryNamed, nullptr)();
    return result;
}

Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(Form)
Q_DECLARE_METATYPE(FileResult::Kind)
Q_DECLARE_METATYPE(Interrupted)

class TestOutputFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cases_data();
    void cases();
    void fifoWithAReaderGetsThePage();
    void stageIsKeptWhenTheWriteFails();
    void stageKeepsPiecesWhole();
    void noDescriptorIsItsOwnKind_data();
    void noDescriptorIsItsOwnKind();
    void replacedFileIsClosedLater();
    void interruptedWrite_data();
    void interruptedWrite();
    void stalledReaderFailsTheWrite_data();
    void stalledReaderFailsTheWrite();
    void replacedFilesSpaceServesTheNextWrite_data();
    void replacedFilesSpaceServesTheNextWrite();
    void aNameThatComesToHoldTheListIsNotRenamedOver_data();
    void aNameThatComesToHoldTheListIsNotRenamedOver();

private:
    // Writes as `user` (a child process that has become that user), or as this process.
    // `sizeLimit` > 0: under that file size limit (ulimit -f), in a child process.
    // `fileLimit` > 0: with that many descriptors at most (ulimit -n), all in use, in a child
    // process.
    FileResult writeAs(int user, qint64 sizeLimit, const QByteArray& name, const QByteArray& text,
                       bool append, Form form, int fileLimit = 0);

    QTemporaryDir m_dir;
    int m_case = 0;
};

void TestOutputFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Other users must reach the cases' folders.
    QVERIFY(chmod(QFile::encodeName(m_dir.path()), 0755) == 0);
    umask(022);
}

FileResult TestOutputFile::writeAs(int user, qint64 sizeLimit, const QByteArray& name,
                                   const QByteArray& text, bool append, Form form, int fileLimit)
{
    const auto write = [&]() -> FileResult {
        if (form == Form::Bytes)
            return OutputFile::write(name, text, append);
        PageStage stage(form == Form::StageBeside ? OutputFile::finalFolder(name) : QByteArray());
        if (!stage.write(text.constData(), text.size()))
            return stage.failure();
        return OutputFile::write(name, stage, append);
    };
    const bool otherUser = user >= 0 && uid_t(user) != geteuid();
    if (!otherUser && sizeLimit <= 0 && fileLimit <= 0)
        return write();

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {FileResult::Other, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        FileResult result(FileResult::Other, {});
        const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
        const rlimit files{rlim_t(fileLimit), rlim_t(fileLimit)};
        signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the child
        if (sizeLimit > 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            result = {FileResult::Other, "cannot set the file size limit"};
        else if (otherUser && (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 ||
                               setuid(uid_t(user)) != 0))
            result = {FileResult::Other, "cannot become user " + QString::number(user)};
        else if (fileLimit > 0 && setrlimit(RLIMIT_NOFILE, &files) != 0)
            result = {FileResult::Other, "cannot set the descriptor limit"};
        else {
            // Every descriptor under the limit in use, as in a process that reached it.
            while (fileLimit > 0 && dup(STDIN_FILENO) >= 0) {
            }
            result = write();
        }
        const QByteArray bytes = char('a' + result.kind()) + result.message().toUtf8();
        if (::write(pipeFds[1], bytes.constData(), size_t(bytes.size())) < 0) {
        }
        _exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || message.isEmpty())
        return {FileResult::Other, "the writing process ended without a word"};
    return {FileResult::Kind(message[0] - 'a'), QString::fromUtf8(message.mid(1))};
}

void TestOutputFile::cases_data()
{
    QTest::addColumn<Entries>("before");
    QTest::addColumn<QByteArray>("outFile");
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("asNobody"); // where the test runs as root
    QTest::addColumn<QByteArray>("smallDisk");
    QTest::addColumn<qint64>("sizeLimit");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: the write succeeds
    QTest::addColumn<Entries>("after");
    QTest::addColumn<Form>("form");
    QTest::addColumn<FileResult::Kind>("kind");
    // The kind a failure's reason goes with.
    const auto kindOf = [](const QString& error) {
        const std::pair<const char*, FileResult::Kind> kinds[] = {
            {"No space", FileResult::NoSpace},   {"Permission", FileResult::Permission},
            {"too large", FileResult::TooLarge}, {"loop", FileResult::Other},
            {"directory", FileResult::Other},    {"it is the", FileResult::RuledOut},
            {"NUL", FileResult::RuledOut},       {"no program is reading", FileResult::RuledOut}};
        for (const auto& [words, kind] : kinds)
            if (error.contains(QLatin1String(words), Qt::CaseInsensitive))
                return kind;
        return error.isEmpty() ? FileResult::Done : FileResult::Other;
    };

    struct Row {
        const char* name;
        Entries before;
        QByteArray outFile;
        bool append = false;
        bool asNobody = false;
        QByteArray smallDisk;
        QByteArray text = page;
        QString error;
        Entries after;
        qint64 sizeLimit = 0;
    };
    const QByteArray longName = QByteArray(246, 'n') + ".txt";
    const QByteArray log(134670, 'l');
    const QByteArray bigPage(qsizetype{400} * 1024, 'p');
    const QList<Row> rows = {
        {"link two deep, replace: the last file gets the page, links stay",
         {linkTo("out.txt", "mid.txt"), linkTo("mid.txt", "real.txt"), file("real.txt", old)},
         "out.txt",
         false,
         false,
         {},
         page,
         {},
         {linkTo("out.txt", "mid.txt"), linkTo("mid.txt", "real.txt"), file("real.txt", written)}},
        {"link two deep, append",
         {linkTo("out.txt", "mid.txt"), linkTo("mid.txt", "real.txt"), file("real.txt", old)},
         "out.txt",
         true,
         false,
         {},
         page,
         {},
         {linkTo("out.txt", "mid.txt"), linkTo("mid.txt", "real.txt"),
          file("real.txt", old + written)}},
        {"link three deep through folders, replace",
         {folder("a"), folder("b"), linkTo("out.txt", "a/one"), linkTo("a/one", "../b/two"),
          linkTo("b/two", "../real.txt"), file("real.txt", old)},
         "out.txt",
         false,
         false,
         {},
         page,
         {},
         {folder("a"), folder("b"), linkTo("out.txt", "a/one"), linkTo("a/one", "../b/two"),
          linkTo("b/two", "../real.txt"), file("real.txt", written)}},
        {"dangling link, replace: creates the file it names",
         {folder("sub"), linkTo("out.txt", "sub/new.txt")},
         "out.txt",
         false,
         false,
         {},
         page,
         {},
         {folder("sub"), linkTo("out.txt", "sub/new.txt"), file("sub/new.txt", written)}},
        {"dangling link, append: creates the file it names",
         {folder("sub"), linkTo("out.txt", "sub/new.txt")},
         "out.txt",
         true,
         false,
         {},
         page,
         {},
         {folder("sub"), linkTo("out.txt", "sub/new.txt"), file("sub/new.txt", written)}},
        {"loop of links: an error, nothing made",
         {linkTo("a.txt", "b.txt"), linkTo("b.txt", "a.txt")},
         "a.txt",
         false,
         false,
         {},
         page,
         "loop",
         {linkTo("a.txt", "b.txt"), linkTo("b.txt", "a.txt")}},
        {"loop of linked folders: an error, nothing made",
         {linkTo("d", "e"), linkTo("e", "d")},
         "d/out.txt",
         true,
         false,
         {},
         page,
         "loop",
         {linkTo("d", "e"), linkTo("e", "d")}},
        {"linked folder with ..: the file its link names, no stray file",
         {folder("real"), folder("real/sub"), linkTo("linked", "real/sub"),
          linkTo("real/sub/out.txt", "../target.txt"), file("real/target.txt", old)},
         "linked/out.txt",
         false,
         false,
         {},
         page,
         {},
         {folder("real"), folder("real/sub"), linkTo("linked", "real/sub"),
          linkTo("real/sub/out.txt", "../target.txt"), file("real/target.txt", written)}},
        {".. after a linked folder in the name is the real parent",
         {folder("real"), folder("real/sub"), linkTo("linked", "real/sub")},
         "linked/../new.txt",
         true,
         false,
         {},
         page,
         {},
         {folder("real"), folder("real/sub"), linkTo("linked", "real/sub"),
          file("real/new.txt", written)}},
        {"read-only file, replace: refused",
         {file("ro.txt", old, 0444)},
         "ro.txt",
         false,
         true,
         {},
         page,
         "Permission denied",
         {file("ro.txt", old, 0444)}},
        {"read-only file, append: refused",
         {file("ro.txt", old, 0444)},
         "ro.txt",
         true,
         true,
         {},
         page,
         "Permission denied",
         {file("ro.txt", old, 0444)}},
        {"another user's 0644 file, replace: refused",
         {file("theirs.txt", old, 0644, Root)},
         "theirs.txt",
         false,
         true,
         {},
         page,
         "Permission denied",
         {file("theirs.txt", old, 0644, Root)}},
        {"another user's 0644 file, append: refused",
         {file("theirs.txt", old, 0644, Root)},
         "theirs.txt",
         true,
         true,
         {},
         page,
         "Permission denied",
         {file("theirs.txt", old, 0644, Root)}},
        {"another user's file all may write: written in place, owner kept",
         {file("shared.txt", old + old, 0666, Root)},
         "shared.txt",
         false,
         true,
         {},
         page,
         {},
         {file("shared.txt", written, 0666, Root)}},
        {"root replaces a user's file: owner, group and mode kept",
         {file("user.txt", old, 0640, Nobody)},
         "user.txt",
         false,
         false,
         {},
         page,
         {},
         {file("user.txt", written, 0640, Nobody)}},
        {"mode kept on replace",
         {file("script.txt", old, 0750)},
         "script.txt",
         false,
         false,
         {},
         page,
         {},
         {file("script.txt", written, 0750)}},
        {"extended attribute kept on replace",
         {withNote(file("noted.txt", old), "kept")},
         "noted.txt",
         false,
         false,
         {},
         page,
         {},
         {withNote(file("noted.txt", written), "kept")}},
        {"two hard links, replace: both names show the page",
         {file("a.txt", old), secondName("b.txt", "a.txt")},
         "a.txt",
         false,
         false,
         {},
         page,
         {},
         {withLinks(file("a.txt", written), 2), withLinks(file("b.txt", written), 2)}},
        {"folder that may not be written in, writable file: written in place",
         {folder("kept", 0555), file("kept/out.txt", old + old)},
         "kept/out.txt",
         false,
         true,
         {},
         page,
         {},
         {folder("kept", 0555), file("kept/out.txt", written)}},
        {"folder that may not be written in, new file: refused",
         {folder("kept", 0555)},
         "kept/out.txt",
         false,
         true,
         {},
         page,
         "Permission denied",
         {folder("kept", 0555)}},
        {"250-byte name, replace",
         {file(longName, old)},
         longName,
         false,
         false,
         {},
         page,
         {},
         {file(longName, written)}},
        {"250-byte name, append",
         {file(longName, old)},
         longName,
         true,
         false,
         {},
         page,
         {},
         {file(longName, old + written)}},
        {"full small disk, append: the log exactly as it was",
         {file("small/log.txt", log)},
         "small/log.txt",
         true,
         false,
         "small",
         bigPage,
         "No space left on device",
         {file("small/log.txt", log)}},
        {"full small disk, replace: the old file whole",
         {file("small/log.txt", log)},
         "small/log.txt",
         false,
         false,
         "small",
         bigPage,
         "No space left on device",
         {file("small/log.txt", log)}},
        {"full small disk, two hard links: fails before the old text is touched",
         {file("small/log.txt", log), secondName("small/other.txt", "small/log.txt")},
         "small/log.txt",
         false,
         false,
         "small",
         bigPage,
         "No space left on device",
         {withLinks(file("small/log.txt", log), 2), withLinks(file("small/other.txt", log), 2)}},
        {"file size limit, append: refused before the log is touched",
         {file("log.txt", log)},
         "log.txt",
         true,
         false,
         {},
         bigPage,
         "File too large",
         {file("log.txt", log)},
         qint64(bigPage.size()) + 4096},
        {"file size limit, two hard links: refused before the old text is touched",
         {file("log.txt", log), secondName("other.txt", "log.txt")},
         "log.txt",
         false,
         false,
         {},
         bigPage,
         "File too large",
         {withLinks(file("log.txt", log), 2), withLinks(file("other.txt", log), 2)},
         qint64(log.size()) + 4096},
        {"the open site list: refused",
         {file("pagelark.mdb", old)},
         "pagelark.mdb",
         false,
         false,
         {},
         page,
         "it is the open site list",
         {file("pagelark.mdb", old)}},
        {"the site list's journal: refused, not made",
         {file("pagelark.mdb", old), linkTo("journal", "pagelark.mdb-journal")},
         "journal",
         true,
         false,
         {},
         page,
         "it is the open site list",
         {file("pagelark.mdb", old), linkTo("journal", "pagelark.mdb-journal")}},
        {"the list's last results: refused",
         {file("pagelark.mdb", old), file("pagelark.mdb-state", old)},
         "pagelark.mdb-state",
         false,
         false,
         {},
         page,
         "it is the file of the open site list's last results",
         {file("pagelark.mdb", old), file("pagelark.mdb-state", old)}},
        {"a link to the journal of the list's last results: refused, not made",
         {file("pagelark.mdb", old), linkTo("journal", "pagelark.mdb-state-journal")},
         "journal",
         true,
         false,
         {},
         page,
         "it is the file of the open site list's last results",
         {file("pagelark.mdb", old), linkTo("journal", "pagelark.mdb-state-journal")}},
        {"a link to the running program: refused",
         {linkTo("program", "/proc/self/exe")},
         "program",
         false,
         false,
         {},
         page,
         "it is the running program",
         {linkTo("program", "/proc/self/exe")}},
        {"a NUL in the name: refused, nothing made",
         {},
         QByteArray("a\0b.txt", 7),
         false,
         false,
         {},
         page,
         "NUL",
         {}},
        {"a name that is not UTF-8 is used as its bytes",
         {},
         "caf\xe9.txt",
         false,
         false,
         {},
         page,
         {},
         {file("caf\xe9.txt", written)}},
        {"FIFO without a reader: refused at once",
         {fifo("pipe")},
         "pipe",
         false,
         false,
         {},
         page,
         "no program is reading it",
         {fifo("pipe")}},
        {"a link to a device: written, the link stays",
         {linkTo("null", "/dev/null")},
         "null",
         false,
         false,
         {},
         page,
         {},
         {linkTo("null", "/dev/null")}},
        {"a folder: refused",
         {folder("sub")},
         "sub",
         true,
         false,
         {},
         page,
         "it is a directory",
         {folder("sub")}},
    };
    for (const Row& row : rows) {
        for (const auto& [form, label] :
             {std::pair{Form::Bytes, "bytes"}, std::pair{Form::StageBeside, "stage beside"},
              std::pair{Form::StageElsewhere, "stage elsewhere"}}) {
            QTest::addRow("%s (%s)", row.name, label)
                << row.before << row.outFile << row.append << row.asNobody << row.smallDisk
                << row.sizeLimit << row.text << row.error << row.after << form << kindOf(row.error);
        }
    }
}

void TestOutputFile::cases()
{
    QFETCH(Entries, before);
    QFETCH(QByteArray, outFile);
    QFETCH(bool, append);
    QFETCH(bool, asNobody);
    QFETCH(QByteArray, smallDisk);
    QFETCH(qint64, sizeLimit);
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(Entries, after);
    QFETCH(Form, form);
    QFETCH(FileResult::Kind, kind);

    const auto needsOtherUser = [](const Entries& entries) {
        for (const Entry& entry : entries)
            if (entry.owner != Writer)
                return true;
        return false;
    };
    if (!isRoot() && (needsOtherUser(before) || !smallDisk.isEmpty()))
        QSKIP("needs root: files of another user, or a small filesystem to mount");
    // Where the test runs as root, the writer of a permission case is nobody: root may write
    // anything.
    const int writer = asNobody && isRoot() ? Nobody : int(geteuid());
    const auto uidOf = [writer](int owner) { return uid_t(owner == Writer ? writer : owner); };
    const auto gidOf = [writer](int owner) {
        return gid_t(owner == Writer ? (writer == int(geteuid()) ? int(getegid()) : writer)
                                     : owner);
    };

    const QByteArray root =
        QFile::encodeName(m_dir.path()) + "/case" + QByteArray::number(++m_case);
    QVERIFY(mkdir(root, 0755) == 0);
    QVERIFY(chown(root, uidOf(Writer), gidOf(Writer)) == 0);
    // Removed by bytes afterwards: the temporary folder cannot remove names that are not
    // UTF-8, nor files in folders that may not be written in.
    const auto remove = qScopeGuard([&] {
        for (const Entry& entry : before)
            if (entry.kind == 'd')
                chmod(root + '/' + entry.name, 0755);
        nftw(
            root.constData(),
            [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    });
    struct Unmount {
        QByteArray path;
        ~Unmount()
        {
            // The writes keep the folders they wrote in open until they are synced.
            OutputFile::syncWritten();
            if (!path.isEmpty())
                umount(path.constData());
        }
    } unmount;
    if (!smallDisk.isEmpty()) {
        const QByteArray disk = root + '/' + smallDisk;
        QVERIFY(mkdir(disk, 0755) == 0);
        if (mount("tmpfs", disk.constData(), "tmpfs", 0, "size=256k,mode=0777") != 0)
            QSKIP("cannot mount a small filesystem here");
        unmount.path = disk;
    }

    // Folders last, so that files can be put into one that may not be written in.
    for (const Entry& entry : before) {
        const QByteArray path = root + '/' + entry.name;
        if (!entry.hardLinkOf.isEmpty()) {
            QVERIFY(::link(root + '/' + entry.hardLinkOf, path) == 0);
        } else if (entry.kind == 'f') {
            QFile out(QFile::decodeName(path));
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(entry.data) == entry.data.size());
        } else if (entry.kind == 'l') {
            QVERIFY(symlink(entry.data, path) == 0);
        } else if (entry.kind == 'd') {
            QVERIFY(mkdir(path, 0755) == 0);
        } else {
            QVERIFY(mkfifo(path, 0644) == 0);
        }
        if (entry.kind != 'l' && entry.hardLinkOf.isEmpty())
            QVERIFY(lchown(path, uidOf(entry.owner), gidOf(entry.owner)) == 0);
        if (!entry.note.isEmpty() &&
            setxattr(path, "user.note", entry.note.constData(), size_t(entry.note.size()), 0) != 0)
            QSKIP("no extended attributes on this filesystem");
    }
    for (auto it = before.crbegin(); it != before.crend(); ++it) {
        if (it->kind != 'l' && it->hardLinkOf.isEmpty())
            QVERIFY(chmod(root + '/' + it->name, mode_t(it->mode)) == 0);
    }
    if (!smallDisk.isEmpty()) {
        // Fill the disk up to a few pages, so that the page cannot fit beside the old text.
        FaultPages::fillDisk(QFile::decodeName(root + '/' + smallDisk + "/filler"),
                             qint64{8} * 4096);
        after << folder(smallDisk) << file(smallDisk + "/filler", {});
    }
    OutputFile::guard(root + "/pagelark.mdb");

    // The name as a record holds it: relative names are taken from the working folder.
    const QByteArray name = outFile.startsWith('/') ? outFile : root + '/' + outFile;
    const FileResult result = writeAs(writer, sizeLimit, name, text, append, form);
    const bool done = result.ok();
    const QString message = result.message();
    OutputFile::guard({});
    if (error.isEmpty()) {
        QVERIFY2(done, qPrintable(message));
    } else {
        QVERIFY2(!done, "the write succeeded");
        QVERIFY2(message.contains(error), qPrintable(message));
        // A page that cannot be written may already fail to be staged.
        QVERIFY2(message.startsWith("Output file ") || form != Form::Bytes, qPrintable(message));
        QCOMPARE(result.kind(), kind);
    }

    // Every name, and only those named.
    QList<QByteArray> expectedNames;
    for (const Entry& entry : after)
        expectedNames << entry.name;
    QList<QByteArray> names = namesUnder(root);
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    QCOMPARE(names, expectedNames);
    for (const Entry& entry : after) {
        const QByteArray path = root + '/' + entry.name;
        struct stat state {};
        QVERIFY(lstat(path, &state) == 0);
        const QByteArray what = entry.name.left(40) + ": ";
        if (entry.kind == 'l') {
            QVERIFY2(S_ISLNK(state.st_mode), what + "no longer a link");
            char target[PATH_MAX];
            const ssize_t length = readlink(path, target, sizeof target);
            QCOMPARE(QByteArray(target, int(length)), entry.data);
            continue;
        }
        QVERIFY2(entry.kind != 'd' || S_ISDIR(state.st_mode), what + "no longer a folder");
        QVERIFY2(entry.kind != 'p' || S_ISFIFO(state.st_mode), what + "no longer a FIFO");
        if (entry.name == smallDisk || entry.name.endsWith("/filler"))
            continue; // the small filesystem's own
        QCOMPARE(int(state.st_mode & 07777), entry.mode);
        QCOMPARE(state.st_uid, uidOf(entry.owner));
        QCOMPARE(state.st_gid, gidOf(entry.owner));
        if (entry.kind == 'f') {
            QVERIFY2(S_ISREG(state.st_mode), what + "no longer a file");
            QCOMPARE(int(state.st_nlink), entry.links);
            QCOMPARE(contentOf(path), entry.data);
            char note[64];
            const ssize_t length = getxattr(path, "user.note", note, sizeof note);
            QCOMPARE(length < 0 ? QByteArray() : QByteArray(note, int(length)), entry.note);
        }
    }
}

void TestOutputFile::fifoWithAReaderGetsThePage()
{
    const QByteArray path = QFile::encodeName(m_dir.filePath("read.fifo"));
    QVERIFY(mkfifo(path, 0644) == 0);
    // A reader that is there before the write; the page fits the pipe's buffer.
    const int reader = ::open(path, O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    FileResult result = OutputFile::write(path, page, false);
    QVERIFY2(result, qPrintable(result.message()));
    PageStage stage(OutputFile::finalFolder(path));
    QVERIFY(stage.write(page.constData(), page.size()));
    result = OutputFile::write(path, stage, true);
    QVERIFY2(result, qPrintable(result.message()));
    char buffer[256];
    const ssize_t length = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    QCOMPARE(QByteArray(buffer, int(length)), written + written);
    struct stat state {};
    QVERIFY(lstat(path, &state) == 0 && S_ISFIFO(state.st_mode));
}

void TestOutputFile::stageIsKeptWhenTheWriteFails()
{
    // A stage that could not be put in place is still whole, for another try.
    const QByteArray target = QFile::encodeName(m_dir.filePath("loop"));
    QVERIFY(symlink("loop", target) == 0);
    PageStage stage(OutputFile::finalFolder(QFile::encodeName(m_dir.path()) + "/kept.txt"));
    QVERIFY(stage.write(page.constData(), page.size()));
    QVERIFY(!OutputFile::write(target, stage, false));
    QVERIFY(stage.isOpen());
    QCOMPARE(stage.size(), page.size());
    const QByteArray kept = QFile::encodeName(m_dir.filePath("kept.txt"));
    const FileResult result = OutputFile::write(kept, stage, false);
    QVERIFY2(result, qPrintable(result.message()));
    QCOMPARE(contentOf(kept), written);
}

void TestOutputFile::stageKeepsPiecesWhole()
{
    // A piece that does not fit (here: past a file size limit) is not kept in part; a cut
    // stage goes on from its new end.
    PageStage stage(OutputFile::finalFolder(QFile::encodeName(m_dir.path()) + "/cut.txt"));
    QVERIFY(stage.isOpen());
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10000;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const QByteArray piece(8000, 'a');
    const bool first = stage.write(piece.constData(), piece.size());
    const bool second = stage.write(piece.constData(), piece.size());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    QVERIFY(first);
    QVERIFY(!second);
    QVERIFY2(stage.errorString().contains("File too large"), qPrintable(stage.errorString()));
    QCOMPARE(stage.size(), qint64(8000));
    struct stat state {};
    QVERIFY(fstat(stage.fd(), &state) == 0);
    QCOMPARE(qint64(state.st_size), qint64(8000));

    QVERIFY(stage.truncate(3));
    QVERIFY(stage.write("bc", 2));
    const QByteArray target = QFile::encodeName(m_dir.filePath("cut.txt"));
    const FileResult result = OutputFile::write(target, stage, false);
    QVERIFY2(result, qPrintable(result.message()));
    QCOMPARE(contentOf(target), QByteArray("aaabc\r\n"));
}

void TestOutputFile::noDescriptorIsItsOwnKind_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("append");
    QTest::newRow("page in memory, replace") << Form::Bytes << false;
    QTest::newRow("page in memory, append") << Form::Bytes << true;
    QTest::newRow("stage elsewhere, replace") << Form::StageElsewhere << false;
}

void TestOutputFile::noDescriptorIsItsOwnKind()
{
    // A process out of descriptors: the failure says so by its kind, and the file is whole.
    QFETCH(Form, form);
    QFETCH(bool, append);
    const QByteArray target = QFile::encodeName(m_dir.filePath("nofile.txt"));
    QFile out(QFile::decodeName(target));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(old) == old.size());
    out.close();
    const FileResult result = writeAs(-1, 0, target, page, append, form, 64);
    QVERIFY2(!result, "the write succeeded");
    QCOMPARE(result.kind(), FileResult::NoDescriptor);
    // Named by the limit that is too low, not as the file's fault.
    QVERIFY2(result.message().contains("too few open files allowed (limit 64"),
             qPrintable(result.message()));
    QCOMPARE(contentOf(target), old);
}

namespace {
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
} // namespace

void TestOutputFile::replacedFileIsClosedLater()
{
    // The replaced file stays open a moment after the write, then its descriptor is closed
    // without anyone asking.
    const QByteArray target = QFile::encodeName(m_dir.filePath("closed-later.txt"));
    FileResult result;
    // Twice: a program's first replaced file is closed at once.
    for (int i = 0; i < 2; ++i) {
        result = OutputFile::write(target, QByteArray("old"), false);
        QVERIFY2(result, qPrintable(result.message()));
    }
    LateCloser::settle();
    const int before = openDescriptors();
    LateCloser::hold(true);
    result = OutputFile::write(target, page, false);
    QVERIFY2(result, qPrintable(result.message()));
    QCOMPARE(openDescriptors(), before + 1);
    LateCloser::hold(false);
    QTRY_COMPARE(openDescriptors(), before);
    QCOMPARE(contentOf(target), written);
}

void TestOutputFile::aNameThatComesToHoldTheListIsNotRenamedOver_data()
{
    QTest::addColumn<QByteArray>("guarded"); // made a second name of the target meanwhile
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("error");
    QTest::newRow("the list, a page in memory")
        << QByteArray("pagelark.mdb") << Form::Bytes << "it is the open site list";
    QTest::newRow("its last results, a page staged beside")
        << QByteArray("pagelark.mdb-state") << Form::StageBeside
        << "it is the file of the open site list's last results";
}

void TestOutputFile::aNameThatComesToHoldTheListIsNotRenamedOver()
{
    // The target is a file of the user's when the write first looks at it; before the rename
    // its name is made a hard link of one of the list's files. The rename would take that
    // name from the list's file: the name is looked at again, and the write refused.
    QFETCH(QByteArray, guarded);
    QFETCH(Form, form);
    QFETCH(QString, error);
    const QByteArray root =
        QFile::encodeName(m_dir.path()) + "/swap" + QByteArray::number(++m_case);
    QVERIFY(mkdir(root, 0755) == 0);
    const QByteArray target = root + "/out.txt";
    const QByteArray list = root + '/' + guarded;
    for (const char* name : {"/pagelark.mdb", "/pagelark.mdb-state", "/out.txt"}) {
        QFile file(QFile::decodeName(root + name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }
    bool swapped = false;
    onTemporaryNamed = [&] {
        swapped = ::unlink(target.constData()) == 0 && ::link(list.constData(), target) == 0;
    };
    const auto unset = qScopeGuard([] { onTemporaryNamed = nullptr; });
    OutputFile::guard(root + "/pagelark.mdb");
    const FileResult result = writeAs(Writer, 0, target, page, false, form);
    OutputFile::guard({});
    OutputFile::syncWritten();
    if (!swapped && result.ok())
        QSKIP("no unnamed files here: the new file is made under its temporary name");
    QVERIFY(swapped);
    QVERIFY2(!result.ok(), "the page was renamed over the name");
    QVERIFY2(result.message().contains(error), qPrintable(result.message()));
    QCOMPARE(result.kind(), FileResult::RuledOut);
    struct stat listState {};
    struct stat targetState {};
    QVERIFY(::stat(list.constData(), &listState) == 0 &&
            ::stat(target.constData(), &targetState) == 0);
    QCOMPARE(targetState.st_ino, listState.st_ino);
    QCOMPARE(int(listState.st_nlink), 2);
    QCOMPARE(contentOf(list), old);
    QList<QByteArray> names = namesUnder(root);
    std::sort(names.begin(), names.end());
    QCOMPARE(names, QList<QByteArray>({"out.txt", "pagelark.mdb", "pagelark.mdb-state"}));
}

void TestOutputFile::replacedFilesSpaceServesTheNextWrite_data()
{
    QTest::addColumn<Form>("form");
    QTest::newRow("page in memory") << Form::Bytes;
    QTest::newRow("stage beside") << Form::StageBeside;
    QTest::newRow("stage elsewhere") << Form::StageElsewhere;
}

void TestOutputFile::replacedFilesSpaceServesTheNextWrite()
{
    // A 256 KB disk holds a 100 KB file and the 100 KB file replaced a moment ago, not yet
    // closed: a third 100 KB page only fits once that one's space is free, as it would had
    // the file been overwritten in place.
    QFETCH(Form, form);
    if (!isRoot())
        QSKIP("needs root: a small filesystem to mount");
    const QByteArray disk = QFile::encodeName(m_dir.path()) + "/disk" + QTest::currentDataTag();
    QVERIFY(mkdir(disk, 0755) == 0);
    if (mount("tmpfs", disk.constData(), "tmpfs", 0, "size=256k,mode=0777") != 0)
        QSKIP("cannot mount a small filesystem here");
    const auto unmount = qScopeGuard([&] {
        LateCloser::hold(false);
        LateCloser::settle();
        OutputFile::syncWritten(); // the folders written in, kept open until synced
        umount(disk.constData());
    });
    const QByteArray target = disk + "/log.txt";
    const QByteArray first(qsizetype{100} * 1024, 'a');
    const QByteArray second(qsizetype{100} * 1024, 'b');
    const QByteArray third(qsizetype{100} * 1024, 'c');
    FileResult result;
    // Twice: a program's first replaced file is closed at once.
    for (int i = 0; i < 2; ++i) {
        result = OutputFile::write(target, first, false);
        QVERIFY2(result, qPrintable(result.message()));
    }
    LateCloser::hold(true);
    for (const QByteArray& text : {second, third}) {
        result = writeAs(-1, 0, target, text, false, form);
        QVERIFY2(result, qPrintable(result.message()));
    }
    QCOMPARE(contentOf(target), third + "\r\n");
}

namespace {
// A process of its own that writes one page under the program's interrupt handling: killed
// with a signal or ended with status 0 (written) or 1 (failed). `stallMs`: its stall time, when
// not 0.
pid_t startWriter(const QByteArray& name, const QByteArray& text, bool append, int stallMs = 0)
{
    const pid_t child = fork();
    if (child == 0) {
        // As the program starts: the test framework's own handlers are not the program's.
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            signal(signalNumber, SIG_DFL);
        InterruptSignals::block();
        InterruptSignals::startHandling();
        if (stallMs > 0)
            OutputFile::setStallTime(stallMs);
        _exit(OutputFile::write(name, text, append) ? 0 : 1);
    }
    return child;
}

// Waits until `ready` holds, for a process that is still working; false when it ended first.
template <typename Ready> bool waitWhileRunning(pid_t child, Ready ready, int* status)
{
    for (;;) {
        if (ready())
            return true;
        if (waitpid(child, status, WNOHANG) == child)
            return false;
        usleep(100);
    }
}

// The system call `process`'s main thread is in, or -1 when it runs or cannot be told.
long systemCallOf(pid_t process)
{
    QFile file(QString("/proc/%1/syscall").arg(process));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long call = file.readLine().split(' ').value(0).trimmed().toLong(&ok);
    return ok ? call : -1;
}

// A FUSE mount of `backing` at `mountPoint` (bindfs): a filesystem without unnamed files.
// Empty when it cannot be made here, else why not.
QString mountBindfs(const QByteArray& backing, const QByteArray& mountPoint)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse here";
    QProcess bindfs;
    // Names unlinked while open go at once, as on a local disk (without it FUSE keeps them as
    // .fuse_hidden files until closed, which is FUSE's doing, not the writer's).
    bindfs.start("bindfs",
                 {"-o", "hard_remove", QFile::decodeName(backing), QFile::decodeName(mountPoint)});
    if (!bindfs.waitForFinished(20000) || bindfs.exitStatus() != QProcess::NormalExit)
        return "bindfs is not installed (tools/install-deps.sh installs it)";
    if (bindfs.exitCode() != 0)
        return "bindfs cannot mount here: " + QString::fromLocal8Bit(bindfs.readAllStandardError());
    return {};
}
} // namespace

void TestOutputFile::interruptedWrite_data()
{
    QTest::addColumn<Interrupted>("write");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("new file without unnamed files, SIGTERM: no name left")
        << Interrupted::NewFileWithoutUnnamedFiles << int(SIGTERM);
    QTest::newRow("new file without unnamed files, SIGINT: no name left")
        << Interrupted::NewFileWithoutUnnamedFiles << int(SIGINT);
    QTest::newRow("replacement without unnamed files, SIGTERM: old text and no name left")
        << Interrupted::ReplacementWithoutUnnamedFiles << int(SIGTERM);
    QTest::newRow("replacement without unnamed files, SIGHUP: old text and no name left")
        << Interrupted::ReplacementWithoutUnnamedFiles << int(SIGHUP);
    QTest::newRow("in place, SIGTERM: both names whole") << Interrupted::InPlace << int(SIGTERM);
    QTest::newRow("in place, SIGHUP: both names whole") << Interrupted::InPlace << int(SIGHUP);
    QTest::newRow("append cut back, SIGTERM: another run's append stays")
        << Interrupted::AppendBesideAnotherRun << int(SIGTERM);
    QTest::newRow("append cut back, SIGINT: another run's append stays")
        << Interrupted::AppendBesideAnotherRun << int(SIGINT);
    QTest::newRow("append on a slow share, SIGTERM: stopped at its next write, then cut back")
        << Interrupted::AppendOnSlowShare << int(SIGTERM);
    QTest::newRow("in place on a slow share, SIGTERM: held while it goes on, both names whole")
        << Interrupted::InPlaceOnSlowShare << int(SIGTERM);
    QTest::newRow("rename of a named temporary on a slow share, SIGTERM: no wait for the bound")
        << Interrupted::RenameOnSlowShare << int(SIGTERM);
}

void TestOutputFile::interruptedWrite()
{
    QFETCH(Interrupted, write);
    QFETCH(int, signalNumber);
    const QByteArray base =
        QFile::encodeName(m_dir.path()) + "/interrupted" + QByteArray::number(++m_case);
    QByteArray target = base;
    QByteArray text;
    bool append = false;
    std::function<bool()> begun; // the write is under way
    pid_t writerId = 0;
    QByteArray backing;
    QList<QByteArray> namesBefore;
    QByteArray mounted;
    const auto unmount = qScopeGuard([&] {
        if (!mounted.isEmpty() && umount(mounted.constData()) != 0)
            QProcess::execute("fusermount", {"-u", QFile::decodeName(mounted)});
    });
    SlowMount slowShare; // after the guard above, so unmounted before it runs
    int stallMs = 0;
    const auto mountSlowShare = [&](SlowMount::Options options) {
        backing = base + "-backing";
        const QByteArray mountPoint = base + "-slow";
        if (mkdir(backing, 0755) != 0 || mkdir(mountPoint, 0755) != 0)
            return QString("cannot make the folders of the share");
        QString why = slowShare.mount(backing, mountPoint, options);
        target = mountPoint + "/file.txt";
        return why;
    };
    // The file's text before the write, put there behind the share's back.
    const auto writeBacking = [&](const QByteArray& bytes) {
        QFile out(QFile::decodeName(backing + "/file.txt"));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    switch (write) {
    case Interrupted::NewFileWithoutUnnamedFiles:
    case Interrupted::ReplacementWithoutUnnamedFiles: {
        backing = base + "-backing";
        const QByteArray mountPoint = base + "-mounted";
        QVERIFY(mkdir(backing, 0755) == 0 && mkdir(mountPoint, 0755) == 0);
        const QString why = mountBindfs(backing, mountPoint);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        mounted = mountPoint;
        target = mounted + "/new0.txt";
        if (write == Interrupted::ReplacementWithoutUnnamedFiles) {
            QFile out(QFile::decodeName(target));
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(old) == old.size());
        }
        namesBefore = namesUnder(backing);
        text = QByteArray(qsizetype{300} << 20, 'p');
        begun = [&] { return namesUnder(backing).size() > namesBefore.size(); };
        break;
    }
    case Interrupted::InPlace: {
        const QByteArray oldText(qsizetype{64} << 20, 'o');
        QFile out(QFile::decodeName(base));
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(oldText) == oldText.size());
        out.close();
        QVERIFY(::link(base, base + "-other") == 0);
        text = QByteArray(qsizetype{48} << 20, 'n');
        // Once the file's first byte is the new page's.
        begun = [&] {
            char first = 0;
            const int fd = ::open(base.constData(), O_RDONLY | O_CLOEXEC);
            const bool inPlace = fd >= 0 && ::pread(fd, &first, 1, 0) == 1 && first == 'n';
            if (fd >= 0)
                ::close(fd);
            return inPlace;
        };
        break;
    }
    case Interrupted::AppendBesideAnotherRun: {
        QFile out(QFile::decodeName(base));
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(old) == old.size());
        out.close();
        text = QByteArray(qsizetype{200} << 20, 'a');
        append = true;
        begun = [&] { return QFileInfo(QFile::decodeName(base)).size() > old.size(); };
        break;
    }
    case Interrupted::AppendOnSlowShare: {
        // 16 MB at 5 ms a 4 KB write: some 20 s, held for its next write only.
        const QString why = mountSlowShare({.writeDelayMs = 5});
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(writeBacking(old));
        text = QByteArray(qsizetype{16} << 20, 'a');
        append = true;
        begun = [&] {
            return QFileInfo(QFile::decodeName(backing + "/file.txt")).size() > old.size();
        };
        break;
    }
    case Interrupted::InPlaceOnSlowShare: {
        // 2 MB at 20 ms a 4 KB write: some 10 s, twice the bound of a short hold and five
        // times the stall time, which each write's progress sets back.
        const QString why = mountSlowShare({.writeDelayMs = 20});
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        const QByteArray oldText(qsizetype{3} << 20, 'o');
        QVERIFY(writeBacking(oldText));
        QVERIFY(::link(backing + "/file.txt", backing + "/other.txt") == 0);
        text = QByteArray(qsizetype{2} << 20, 'n');
        stallMs = 2000;
        begun = [&] {
            char first = 0;
            const int fd = ::open((backing + "/file.txt").constData(), O_RDONLY | O_CLOEXEC);
            const bool inPlace = fd >= 0 && ::pread(fd, &first, 1, 0) == 1 && first == 'n';
            if (fd >= 0)
                ::close(fd);
            return inPlace;
        };
        break;
    }
    case Interrupted::RenameOnSlowShare: {
        const QString why = mountSlowShare({.closeDelayMs = 1000});
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(writeBacking(old));
        namesBefore = namesUnder(backing);
        text = QByteArray(qsizetype{1} << 20, 'r');
        // The temporary is whole and its close waits for the share: the write is between
        // its sync and its rename.
        begun = [&] {
            const QList<QByteArray> names = namesUnder(backing);
            return names.size() > namesBefore.size() &&
                   std::any_of(
                       names.cbegin(), names.cend(),
                       [&](const QByteArray& name) {
                           return QFileInfo(QFile::decodeName(backing + '/' + name)).size() ==
                                  text.size() + 2;
                       }) &&
                   systemCallOf(writerId) == SYS_close;
        };
        break;
    }
    }

    const pid_t writer = startWriter(target, text, append, stallMs);
    writerId = writer;
    int status = 0;
    QVERIFY2(waitWhileRunning(writer, begun, &status),
             "the write ended before it could be seen under way");
    const QByteArray small(40, 'b');
    pid_t second = 0;
    int secondStatus = 0;
    bool secondEnded = false;
    if (write == Interrupted::AppendBesideAnotherRun) {
        // Stopped while its append is under way, so that B comes in the middle of it.
        ::kill(writer, SIGSTOP);
        second = startWriter(target, small, true);
        // B either waits for A's lock on the file (the kernel lists it as blocked) or, without
        // a lock, appends now and ends; only then is A ended.
        const QByteArray waiter = ' ' + QByteArray::number(second) + ' ';
        for (int i = 0; i < 20000 && !secondEnded; ++i) {
            secondEnded = waitpid(second, &secondStatus, WNOHANG) == second;
            QFile locks("/proc/locks");
            if (!secondEnded && locks.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = locks.readAll().split('\n');
                if (std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray& line) {
                        return line.contains("->") && line.contains(waiter);
                    }))
                    break;
            }
            usleep(1000);
        }
    }
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(writer, signalNumber);
    if (write == Interrupted::AppendBesideAnotherRun)
        ::kill(writer, SIGCONT);
    QCOMPARE(waitpid(writer, &status, 0), writer);
    const qint64 endedAfterMs = sinceSignal.elapsed();
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber,
             "the write was not ended by the signal");

    switch (write) {
    case Interrupted::NewFileWithoutUnnamedFiles:
        QCOMPARE(namesUnder(backing), namesBefore);
        break;
    case Interrupted::ReplacementWithoutUnnamedFiles:
        QCOMPARE(namesUnder(backing), namesBefore);
        QCOMPARE(contentOf(target), old);
        break;
    case Interrupted::InPlace: {
        const QByteArray whole = text + "\r\n";
        QVERIFY2(contentOf(base) == whole, "the file is not the whole new page");
        QVERIFY2(contentOf(base + "-other") == whole, "the other name is not the whole new page");
        break;
    }
    case Interrupted::AppendBesideAnotherRun:
        if (!secondEnded)
            QCOMPARE(waitpid(second, &secondStatus, 0), second);
        QVERIFY(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
        QCOMPARE(contentOf(base), old + small + "\r\n");
        break;
    case Interrupted::AppendOnSlowShare:
        QCOMPARE(contentOf(backing + "/file.txt"), old);
        // One write of the share's is 4 KB: the append's writes are a few dozen of those.
        QVERIFY2(endedAfterMs < InterruptSignals::HoldBoundMs,
                 qPrintable(QString("ended %1 ms after the signal").arg(endedAfterMs)));
        break;
    case Interrupted::InPlaceOnSlowShare: {
        const QByteArray whole = text + "\r\n";
        QVERIFY2(contentOf(backing + "/file.txt") == whole, "the file is not the whole new page");
        QVERIFY2(contentOf(backing + "/other.txt") == whole,
                 "the other name is not the whole new page");
        break;
    }
    case Interrupted::RenameOnSlowShare: {
        QCOMPARE(namesUnder(backing), namesBefore);
        const QByteArray now = contentOf(backing + "/file.txt");
        QVERIFY2(now == old || now == text + "\r\n", "neither the old text nor the new page");
        // The close the signal came in takes 1 s; the bound of a short hold would be 5 s.
        QVERIFY2(endedAfterMs < InterruptSignals::HoldBoundMs - 1000,
                 qPrintable(QString("ended %1 ms after the signal").arg(endedAfterMs)));
        break;
    }
    }
}

void TestOutputFile::stalledReaderFailsTheWrite_data()
{
    QTest::addColumn<Form>("form");
    QTest::newRow("page in memory") << Form::Bytes;
    QTest::newRow("stage elsewhere") << Form::StageElsewhere;
}

void TestOutputFile::stalledReaderFailsTheWrite()
{
    // A FIFO whose reader opened it and never reads: the write fails once nothing has gone for
    // the stall time, instead of waiting for ever.
    QFETCH(Form, form);
    const QByteArray path =
        QFile::encodeName(m_dir.path()) + "/stalled" + QByteArray::number(int(form));
    QVERIFY(mkfifo(path, 0644) == 0);
    const int reader = ::open(path, O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([&] { ::close(reader); });
    const QByteArray bigPage(qsizetype{1} << 20, 's'); // far more than a pipe holds
    int pipeFds[2];
    QVERIFY(pipe(pipeFds) == 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        OutputFile::setStallTime(300);
        FileResult result;
        if (form == Form::Bytes) {
            result = OutputFile::write(path, bigPage, false);
        } else {
            PageStage stage;
            stage.write(bigPage.constData(), bigPage.size());
            result = OutputFile::write(path, stage, false);
        }
        const QByteArray word = char('a' + result.kind()) + result.message().toUtf8();
        if (::write(pipeFds[1], word.constData(), size_t(word.size())) < 0) {
        }
        _exit(0);
    }
    ::close(pipeFds[1]);
    // Bounded here, so that a write that waits for ever fails the test instead of hanging it.
    pollfd answer{pipeFds[0], POLLIN, 0};
    const bool answered = poll(&answer, 1, 20000) == 1;
    QByteArray word(512, '\0');
    const ssize_t length = answered ? ::read(pipeFds[0], word.data(), size_t(word.size())) : -1;
    ::close(pipeFds[0]);
    if (!answered)
        ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY2(answered, "the write still waits on a reader that takes nothing");
    QVERIFY(length > 0);
    word.truncate(length);
    QCOMPARE(FileResult::Kind(word[0] - 'a'), FileResult::Stalled);
    QVERIFY2(word.contains("no program took any of it"), word.constData());
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
