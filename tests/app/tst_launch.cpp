// The programs started the everyday ways a Linux user starts them: over ssh with no display,
// from the desktop menu, by hand on a terminal, into a pipe that closes, from cron with stderr
// closed.
#include "programrun.h"
#include "sitelistfixture.h"
#include "testhttpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Outcome = ProgramRun::Outcome;
using Row = SiteListFixture::Row;

namespace {
// The defaults are what the two runners below return when the pipe, the spawn or the fork fails:
// not exited, status -1. Check `exited` before reading `status`, since 9 can be an exit code or a
// signal.
struct Spawned {
    QByteArray output; // what the terminal received, for a run under a pseudo-terminal
    bool exited = false;
    int status = -1; // exit status, or the signal's number when not exited
};

// Gives the "NAME=value" strings that execve and posix_spawn take, in the local 8-bit encoding.
QVector<QByteArray> environmentOf(const QProcessEnvironment& env)
{
    QVector<QByteArray> entries;
    for (const QString& name : env.keys())
        entries << (name + "=" + env.value(name)).toLocal8Bit();
    return entries;
}

// The list borrows the arrays' own storage, so `strings` must outlive it and stay unchanged while
// it is in use. The null at the end is how the exec calls find where the list stops.
std::vector<char*> pointers(QVector<QByteArray>& strings)
{
    std::vector<char*> list;
    for (QByteArray& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Takes a status that waitpid filled in for a process that has ended. An exit with 2 gives exited
// = true, status = 2; a death by SIGPIPE gives exited = false, status = 13.
Spawned decode(int wstatus)
{
    Spawned result;
    result.exited = WIFEXITED(wstatus);
    result.status = result.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return result;
}

// Runs the program with stderr on a pipe whose reader has already gone, or with stderr closed,
// and SIGPIPE at its default as a shell leaves it.
Spawned runWithBrokenStderr(const QString& program, const QStringList& arguments,
                            bool closedOutright)
{
    QVector<QByteArray> argv{program.toLocal8Bit()};
    for (const QString& a : arguments)
        argv << a.toLocal8Bit();
    QVector<QByteArray> envp = environmentOf(ProgramRun::headless());
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program. The copy that dup2 makes
    // at number 2 does not carry the flag, so it alone survives into the run.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    ::close(pipeFds[0]); // no reader, ever
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With number 2 closed, the next file the program opens can be given that number, as the
    // system hands out the lowest free one. Text written to stderr would then land in that file,
    // which is why the caller compares the list's bytes afterwards.
    if (closedOutright)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec. If the test itself were started with SIGPIPE
    // ignored, the program would inherit that and the broken pipe would prove nothing. The set
    // takes effect only together with the POSIX_SPAWN_SETSIGDEF flag.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    auto argList = pointers(argv);
    auto envList = pointers(envp);
    const int spawned =
        posix_spawn(&pid, argList[0], &actions, &attributes, argList.data(), envList.data());
    ::close(pipeFds[1]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so any value but 0 means that there is no child
    // to wait for.
    if (spawned != 0)
        return {};
    int wstatus = 0;
    QElapsedTimer clock;
    clock.start();
    // With WNOHANG, waitpid returns 0 as long as the child runs. After 30 seconds the child is
    // killed and then waited for, so no zombie stays behind and the result reads as ended by
    // signal 9.
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (clock.elapsed() > 30000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        QThread::msleep(10);
    }
    return decode(wstatus);
}

// Runs the program on a pseudo-terminal of 100 columns, serving the test's event loop while it
// runs, and keeps all the terminal received.
Spawned runOnTerminal(const QString& program, const QStringList& arguments)
{
    QVector<QByteArray> argv{program.toLocal8Bit()};
    for (const QString& a : arguments)
        argv << a.toLocal8Bit();
    // Arguments and environment are built in full before the fork, so that the child has nothing
    // left to do but exec.
    QVector<QByteArray> envp = environmentOf(ProgramRun::headless());
    auto argList = pointers(argv);
    auto envList = pointers(envp);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    int master = -1;
    // The child gets the new terminal as its stdin, stdout and stderr, so `output` mixes what it
    // writes to the last two, in the order written.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return {};
    // execve comes back only on failure. `_exit` then leaves without running the exit handlers or
    // flushing the buffers copied from the test process, and the caller sees exit status 127.
    if (pid == 0) {
        ::execve(argList[0], argList.data(), envList.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QByteArray output;
    int wstatus = 0;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        // The terminal is read without blocking so that this call gets its turn on each pass; a
        // read that waited for output would hold up whatever the test's event loop has to serve.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // As long as bytes arrive, the loop goes straight back for more and looks at the child
        // only once the terminal is drained.
        if (n > 0) {
            output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break; // EIO: the program and all it started have let go of the terminal
        // The pass that collects the exit status does not end the loop. One more read follows, so
        // output written just before the exit is kept; only when that finds nothing does the next
        // branch stop. A descendant that still holds the terminal open therefore cannot keep the
        // loop going by silence alone.
        if (!ended && ::waitpid(pid, &wstatus, WNOHANG) == pid)
            ended = true;
        else if (ended)
            break;
        else
            QThread::msleep(5);
    }
    // Reached on the time limit, or when the terminal was let go before the exit status was
    // collected. A status that is already there is taken as it is; otherwise the child is killed
    // and waited for.
    if (!ended) {
        if (::waitpid(pid, &wstatus, WNOHANG) != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
        }
    }
    ::close(master);
    Spawned result = decode(wstatus);
    result.output = output;
    return result;
}

// What a terminal shows after receiving `bytes`: carriage return, backspace and line feed
// move the cursor, other bytes overwrite; trailing blanks and empty last lines dropped.
QList<QByteArray> screenOf(const QByteArray& bytes)
{
    // Starts with one empty line, so `lines.last()` is valid from the first byte on.
    QList<QByteArray> lines{QByteArray()};
    qsizetype column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.append(QByteArray());
            column = 0;
        } else if (c == '\b') {
            // A backspace in the first column stays there.
            column = qMax<qsizetype>(column - 1, 0);
        } else {
            // "abc\rX" thus shows as "Xbc": the return goes to column 0 and X replaces only the a.
            // Every other byte takes one column, so a UTF-8 character of two bytes takes two, and
            // an escape sequence is kept as text, not carried out.
            QByteArray& line = lines.last();
            if (column < line.size())
                line[column] = c;
            else
                line.append(QByteArray(column - line.size(), ' ') + c);
            ++column;
        }
    }
    // A line overwritten with blanks becomes empty here, and the loop after this one drops it if
    // it is at the end. "busy\r    \r" therefore leaves an empty list, as a cleared progress line
    // should.
    for (QByteArray& line : lines) {
        while (line.endsWith(' '))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The file that a process holds open under `path`, seen through /proc.
bool holdsOpen(qint64 pid, const QString& path)
{
    // Each entry in this folder is a symbolic link to an open file. QDir::System is needed for
    // links whose target is no real path, such as pipes and sockets. For a process that has ended
    // the listing is empty and the answer is false.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd :
         fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        // The kernel gives the resolved absolute path and the comparison is by text, so `path`
        // must be in that form too.
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path)
            return true;
    }
    return false;
}
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and `_data`, and calls
// init() before each of those runs. The tests that start the program with /Q name no list on its
// command line: they put pagelark.mdb beside the link that program() returns.
class TestLaunch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void withoutDisplayTheWindowSaysSo_data();
    void withoutDisplayTheWindowSaysSo();
    void desktopEntryMakesThenReusesTheUserList_data();
    void desktopEntryMakesThenReusesTheUserList();
    void progressOnATerminalOnly();
    void brokenStderrDoesNotEndTheRun_data();
    void brokenStderrDoesNotEndTheRun();
    void failureLinesAreOneLineEach();
    void failuresSayWhatToDoNext_data();
    void failuresSayWhatToDoNext();
    void missingListAdviceWorksAsGiven();
    void sitesToAFullDisk_data();
    void sitesToAFullDisk();
    void sitesTakesArgumentsInTheLocalesEncoding_data();
    void sitesTakesArgumentsInTheLocalesEncoding();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString program() const { return path("pagelark"); }
    QString page(const QString& name, const QByteArray& body) const
    {
        SiteListFixture::writeFile(path(name), body);
        return QUrl::fromLocalFile(path(name)).toString();
    }
    // Owns the folder of the current run. Assigning a new one in init() deletes the former folder
    // with all its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLaunch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The link gives the program a folder of its own for each run, so the list beside it never
    // touches the place where the binary was built.
    QVERIFY(QFile::link(PAGELARK_BINARY, program()));
}

void TestLaunch::withoutDisplayTheWindowSaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
    QTest::addColumn<QString>("said");
    QTest::newRow("no argument") << QStringList{} << ""
                                 << ""
                                 << "no display";
    QTest::newRow("--help") << QStringList{"--help"} << ""
                            << ""
                            << "no display";
    QTest::newRow("-Q, a typo for /Q") << QStringList{"-Q"} << ""
                                       << ""
                                       << "no display";
    // Qt itself finds that no display answers; its own lines come first.
    QTest::newRow("display set but gone") << QStringList{} << ":9731"
                                          << ""
                                          << "the display cannot be reached";
    // Qt tries the platform asked for alone, whatever the display.
    QTest::newRow("a platform asked for that cannot start")
        << QStringList{} << ":9731"
        << "wayland"
        << "the platform 'wayland' that QT_QPA_PLATFORM asks for cannot be started";
    QTest::newRow("a platform asked for by argument")
        << QStringList{"-platform", "wayland"} << ":9731"
        << ""
        << "the platform 'wayland' that -platform asks for cannot be started";
}

void TestLaunch::withoutDisplayTheWindowSaysSo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, said);
    // An empty list is present, so a missing one cannot be what the program complains about.
    SiteListFixture::create(path("pagelark.mdb"), {});
    QProcessEnvironment env = ProgramRun::headless();
    // An empty column leaves the variable as headless() has it, rather than setting it to an empty
    // string.
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    const Outcome outcome = ProgramRun::run(program(), arguments, env);
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    QCOMPARE(outcome.exitCode, 1);
    // Text that ends with a line end splits into its lines and one empty part: "a\nb\n" gives "a",
    // "b" and "". Taking the last part off checks the ending and leaves just the lines.
    QList<QByteArray> lines = outcome.err.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // ends with a line end
    // Without a display the program's two lines are all there is. With one named, Qt may print
    // first, so only the last two lines are checked.
    if (display.isEmpty())
        QCOMPARE(lines.size(), 2);
    QVERIFY(lines.size() >= 2);
    const QByteArray first = lines[lines.size() - 2], second = lines.last();
    QVERIFY2(first.startsWith("pagelark: cannot open the window: ") &&
                 first.contains(said.toUtf8()),
             first.constData());
    QVERIFY2(second.contains("'pagelark /Q'") && second.contains("pagelark-sites"),
             second.constData());
    // The word belongs to Qt's own message about a platform plugin that cannot start, which
    // advises reinstalling the application.
    QVERIFY(!outcome.err.contains("Reinstalling"));
}

void TestLaunch::desktopEntryMakesThenReusesTheUserList_data()
{
    QTest::addColumn<QString>("dataHome"); // relative to the temporary folder; empty for unset
    QTest::addColumn<QString>("listFolder");
    QTest::newRow("XDG_DATA_HOME set") << "xdg"
                                       << "xdg/pagelark";
    QTest::newRow("XDG_DATA_HOME unset") << ""
                                         << "home/.local/share/pagelark";
}

void TestLaunch::desktopEntryMakesThenReusesTheUserList()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, listFolder);
    QVERIFY(QDir().mkpath(path("home")));
    QProcessEnvironment env = ProgramRun::headless();
    env.insert("HOME", path("home"));
    // Removed first, so that a value inherited through headless() cannot decide the row in which
    // the variable is meant to be unset.
    env.remove("XDG_DATA_HOME");
    if (!dataHome.isEmpty())
        env.insert("XDG_DATA_HOME", path(dataHome));
    // Qt's offscreen platform lets the window open without any display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString folder = path(listFolder);
    const QString list = folder + "/pagelark.mdb";

    // Started as the menu starts it; the window is up once the program holds the list open.
    const auto startWindow = [&] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(PAGELARK_DESKTOP_START, {});
        QElapsedTimer clock;
        clock.start();
        bool open = false;
        // Ends when the list is held open, when the process ends, or after 20 seconds.
        // waitForFinished both paces the polling and lets QProcess notice an early exit, as no
        // event loop runs here.
        while (!open && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
            process.waitForFinished(50);
            // Only the process started here is looked at, so the start command has to become the
            // program through exec; a shell waiting for it as a child would never hold the list.
            open = process.state() == QProcess::Running && holdsOpen(process.processId(), list);
        }
        const QByteArray err = process.readAllStandardError();
        // The window is killed, not closed, so the second start finds the folder just as a running
        // program left it.
        process.kill();
        process.waitForFinished();
        // Empty means success; otherwise the text carries the program's stderr for the failure
        // message.
        return open ? QByteArray() : "the window never held " + list.toUtf8() + ": " + err;
    };
    const QByteArray firstFailure = startWindow();
    QVERIFY2(firstFailure.isEmpty(), firstFailure.constData());

    // entryList sorts by name, so the order is fixed. The exact match also fails on any other
    // visible file left in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             QStringList({"pagelark", "pagelark.mdb"}));
    const QFileInfo link(folder + "/pagelark");
    QVERIFY(link.isSymLink());
    // Both sides are resolved to the end, so the check holds even if the binary's path runs
    // through links itself.
    QCOMPARE(link.canonicalFilePath(), QFileInfo(PAGELARK_BINARY).canonicalFilePath());
    QVERIFY(SiteListFixture::read(list).isEmpty());
    const QByteArray listBytes = SiteListFixture::fileBytes(list);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(list).constData(), &before), 0);

    const QByteArray secondFailure = startWindow();
    QVERIFY2(secondFailure.isEmpty(), secondFailure.constData());
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(list).constData(), &after), 0);
    // The inode shows a list replaced by another file, and the modification time one written again
    // in place, even where the bytes came out the same.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(SiteListFixture::fileBytes(list), listBytes);
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             QStringList({"pagelark", "pagelark.mdb"}));
    QCOMPARE(QFileInfo(folder + "/pagelark").symLinkTarget(), link.symLinkTarget());
}

void TestLaunch::progressOnATerminalOnly()
{
    TestHttpServer server;
    // This page answers late, so the run has to wait for it and the progress line naming it
    // reaches the terminal.
    server.routeLate("/slow", "slow", 700);
    const QString missing = QUrl::fromLocalFile(path("no-such-page.html")).toString();
    SiteListFixture::create(path("pagelark.mdb"),
                            {{page("one.html", "one"), path("one.txt"), 0, 0},
                             {missing, path("missing.txt"), 0, 0},
                             {page("three.html", "three"), path("three.txt"), 0, 0},
                             {server.url("/slow"), path("slow.txt"), 0, 0}});

    const Spawned onTerminal = runOnTerminal(program(), {"/Q"});
    QVERIFY(onTerminal.exited);
    // Status 2 means that the run went through but a record failed. Status 1, in other tests here,
    // means that the run could not be done at all.
    QCOMPARE(onTerminal.status, 2);
    // While the slow page is awaited, the line shows where the run stands.
    const QByteArray waiting =
        "pagelark: 3/4 done, 1 failed, fetching " + server.url("/slow").toUtf8();
    // The 3 counts the failed record as well: one.html and three.html written, the missing page
    // failed, the slow one still open.
    QVERIFY2(onTerminal.output.contains("pagelark: 0/4 done, fetching file://") &&
                 onTerminal.output.contains(waiting),
             onTerminal.output.constData());
    // Cleared at the end: the failure line stays on the screen, and the run's summary after it.
    const QList<QByteArray> screen = screenOf(onTerminal.output);
    // Exactly two lines also proves that the progress line left nothing behind.
    QCOMPARE(screen.size(), 2);
    QVERIFY2(screen[0].startsWith("pagelark: " + missing.toUtf8() + ": "), screen[0].constData());
    static const QRegularExpression summary(
        "^pagelark: 4 records: 3 written, 0 unchanged, 1 failed in [0-9]+\\.[0-9] s$");
    QVERIFY2(summary.match(QString::fromUtf8(screen[1])).hasMatch(), screen[1].constData());
    // The page's text is written with a CR LF line end.
    QCOMPARE(SiteListFixture::fileBytes(path("slow.txt")), QByteArray("slow\r\n"));

    // Into a pipe, as from cron: the failure line and nothing else.
    const Outcome piped = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(piped.exitCode, 2);
    // The line can be compared with the one from the terminal because screenOf() has already taken
    // out the carriage returns and the progress text around it.
    QCOMPARE(piped.err, screen[0] + "\n");
}

void TestLaunch::brokenStderrDoesNotEndTheRun_data()
{
    QTest::addColumn<bool>("closedOutright");
    QTest::newRow("stderr a pipe nobody reads (2>&1 | head -1 after head ended)") << false;
    QTest::newRow("stderr closed (2>&-)") << true;
}

void TestLaunch::brokenStderrDoesNotEndTheRun()
{
    QFETCH(bool, closedOutright);
    const QString missing = QUrl::fromLocalFile(path("no-such-page.html")).toString();
    // The failing record comes first, so the program has a line for stderr before the second page
    // is done. later.txt then shows that the run went on after that write failed.
    SiteListFixture::create(path("pagelark.mdb"),
                            {{missing, path("missing.txt"), 0, 0},
                             {page("later.html", "later"), path("later.txt"), 0, 0}});
    const QByteArray listBefore = SiteListFixture::fileBytes(path("pagelark.mdb"));
    const Spawned run = runWithBrokenStderr(program(), {"/Q"}, closedOutright);
    QVERIFY2(run.exited, qPrintable(QString("ended by signal %1").arg(run.status)));
    QCOMPARE(run.status, 2);
    QCOMPARE(SiteListFixture::fileBytes(path("later.txt")), QByteArray("later\r\n"));
    // Nothing meant for stderr went into a file the run opened in its place.
    QCOMPARE(SiteListFixture::fileBytes(path("pagelark.mdb")), listBefore);
}

void TestLaunch::failureLinesAreOneLineEach()
{
    // The address carries a line feed and the escape sequence that clears a terminal. Printed raw,
    // it would forge a second message and wipe the screen.
    const QString address =
        QUrl::fromLocalFile(path("gone")).toString() + "\npagelark: all pages written\x1b[2J";
    SiteListFixture::create(path("pagelark.mdb"), {{address, path("out.txt"), 0, 0}});
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(outcome.exitCode, 2);
    QCOMPARE(outcome.err.count('\n'), 1);
    QVERIFY(!outcome.err.contains('\x1b'));
    // Both control characters must appear spelled out, as \n and \e, within the single line.
    QVERIFY2(outcome.err.contains("gone\\npagelark: all pages written\\e[2J: "),
             outcome.err.constData());
}

void TestLaunch::failuresSayWhatToDoNext_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QStringList>("told");
    const QString list = "LIST"; // stands for the list's full path
    QTest::newRow("missing list") << "none"
                                  << QStringList{"LIST: no such file",
                                                 "'pagelark-sites --db LIST init' makes"};
    QTest::newRow("Access database")
        << "access"
        << QStringList{"LIST is an Access database", "mdb-export OLD.mdb Sites > sites.csv",
                       "'pagelark-sites --db LIST import sites.csv'"};
    QTest::newRow("record without URL")
        << "no URL"
        << QStringList{"Record 2 of the site list has no URL",
                       "'pagelark-sites --db LIST set 2 URL https://...'",
                       "'pagelark-sites --db LIST remove 2'"};
    QTest::newRow("record without OutFile")
        << "no OutFile"
        << QStringList{"Record 1 of the site list has no OutFile",
                       "'pagelark-sites --db LIST set 1 OutFile FILE'",
                       "'pagelark-sites --db LIST remove 1'"};
}

void TestLaunch::failuresSayWhatToDoNext()
{
    QFETCH(QString, setUp);
    QFETCH(QStringList, told);
    const QString list = path("pagelark.mdb");
    // "none" matches no branch, so no list exists for that row.
    if (setUp == "access")
        SiteListFixture::writeFile(list, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                                             QByteArray(2000, '\0'));
    else if (setUp == "no URL")
        SiteListFixture::create(
            list, {{page("a.html", "a"), path("a.txt"), 0, 0}, {QVariant(), path("b.txt"), 0, 0}});
    else if (setUp == "no OutFile")
        SiteListFixture::create(list, {{page("a.html", "a"), QVariant(), 0, 0}});
    const Outcome outcome = ProgramRun::run(program(), {"/Q"});
    // A list that cannot be used ends the run with 1, where a page that fails gives 2.
    QCOMPARE(outcome.exitCode, 1);
    QCOMPARE(outcome.err.count('\n'), 1);
    for (QString part : told) {
        part.replace("LIST", list);
        QVERIFY2(outcome.err.contains(part.toUtf8()), outcome.err.constData());
    }
    // What is wrong is said once, then what to do.
    QCOMPARE(outcome.err.count("has no "), setUp.startsWith("no ") ? 1 : 0);
}

void TestLaunch::missingListAdviceWorksAsGiven()
{
    // No list has been made at this point; init() leaves only the link in the folder.
    const Outcome first = ProgramRun::run(program(), {"/Q"});
    QCOMPARE(first.exitCode, 1);
    // Takes the path out of the advice itself, so the command run next is the one the user was
    // told to type. The pattern stops at white space, so the temporary folder's path must have
    // none.
    const QRegularExpressionMatch advice =
        QRegularExpression("'pagelark-sites --db (\\S+) init'").match(QString::fromUtf8(first.err));
    QVERIFY2(advice.hasMatch(), first.err.constData());
    const Outcome init =
        ProgramRun::run(PAGELARK_SITES_BINARY, {"--db", advice.captured(1), "init"});
    QCOMPARE(init.exitCode, 0);
    const Outcome second = ProgramRun::run(program(), {"/Q"});
    // The list just made is empty, and a run over it succeeds without a word.
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.err, QByteArray());
}

void TestLaunch::sitesToAFullDisk_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("export") << QStringList{"export"};
}

void TestLaunch::sitesToAFullDisk()
{
    QFETCH(QStringList, arguments);
    SiteListFixture::create(path("pagelark.mdb"), {{"http://a/", "/a.txt", 0, 0}});
    QProcess process;
    process.setProcessEnvironment(ProgramRun::headless());
    // Every write to /dev/full fails with ENOSPC. Output this short may stay in a buffer until the
    // end, so the program must also notice a failure of its last flush.
    process.setStandardOutputFile("/dev/full");
    process.start(PAGELARK_SITES_BINARY, QStringList{"--db", path("pagelark.mdb")} + arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("pagelark-sites: standard output cannot be written: No space left on "
                        "device\n"));
}

void TestLaunch::sitesTakesArgumentsInTheLocalesEncoding_data()
{
    QTest::addColumn<QString>("locale");
    // The escapes are plain ASCII, so they reach the shell unchanged whatever encoding QProcess
    // uses, and printf turns them into raw bytes there. Octal 334 is 0xDC, Ü in Latin-1; 303 234
    // is C3 9C, the same letter in UTF-8.
    QTest::addColumn<QByteArray>("name"); // printf's octal escapes for the bytes of OutFile
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::addColumn<QString>("encoding");
    QTest::newRow("Latin-1 under a Latin-1 locale")
        << "de_DE.ISO-8859-1" << QByteArray("\\334bersicht.txt") << QString("Übersicht.txt")
        << "ISO-8859-1";
    QTest::newRow("UTF-8 under a UTF-8 locale")
        << "C.UTF-8" << QByteArray("\\303\\234bersicht.txt") << QString("Übersicht.txt") << "UTF-8";
    // Octal 351 is 0xE9, é in Latin-1. In UTF-8 that byte opens a sequence of three, and the full
    // stop after it cannot continue one, so the name is not valid text.
    QTest::newRow("Latin-1 under a UTF-8 locale")
        << "C.UTF-8" << QByteArray("caf\\351.txt") << QString() << "UTF-8";
    // Cron and ssh often run with no locale: the names are taken as UTF-8, as the list holds them.
    QTest::newRow("UTF-8 under the C locale")
        << "C" << QByteArray("\\303\\234bersicht.txt") << QString("Übersicht.txt") << "UTF-8";
    QTest::newRow("Latin-1 under the C locale")
        << "C" << QByteArray("caf\\351.txt") << QString() << "UTF-8";
}

void TestLaunch::sitesTakesArgumentsInTheLocalesEncoding()
{
    QFETCH(QString, locale);
    QFETCH(QByteArray, name);
    QFETCH(QString, stored);
    QFETCH(QString, encoding);
    QProcessEnvironment env = ProgramRun::headless();
    // LC_ALL and LC_CTYPE take precedence over LANG, so an inherited value would override the
    // row's locale.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANGUAGE"})
        env.remove(variable);
    env.insert("LANG", locale);
    if (locale.contains("ISO-8859-1")) {
        // Made for the test where the system has not generated it.
        const QString folder = path("locales");
        QVERIFY(QDir().mkpath(folder));
        QProcess make;
        // For "de_DE.ISO-8859-1" the first section is the source "de_DE" and the rest the
        // character map "ISO-8859-1".
        make.start("localedef", {"-i", locale.section('.', 0, 0), "-f", locale.section('.', 1),
                                 folder + "/" + locale});
        if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit ||
            make.exitCode() != 0)
            QSKIP(qPrintable("the locale " + locale + " cannot be made here: " +
                             make.errorString() + " " + make.readAllStandardError()));
        // The C library looks for locales in this folder. It is set only for the row that made
        // one, so the others use the system's.
        env.insert("LOCPATH", folder);
    }
    SiteListFixture::create(path("pagelark.mdb"), {});
    const QByteArray before = SiteListFixture::fileBytes(path("pagelark.mdb"));
    // As old scripts pass a name; a shell hands the bytes on as they are.
    const Outcome outcome =
        ProgramRun::run("/bin/sh",
                        {"-c", "exec \"$0\" --db \"$1\" add file:///p \"$(printf \"$2\")\"",
                         PAGELARK_SITES_BINARY, path("pagelark.mdb"), QString::fromLatin1(name)},
                        env);
    // The shell replaces itself by exec, so the crash flag and the exit code are those of
    // pagelark-sites.
    QVERIFY2(!outcome.crashed, outcome.err.constData());
    if (stored.isEmpty()) {
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.startsWith("pagelark-sites: argument 5 is not text in the locale's "
                                        "encoding (" +
                                        encoding.toUtf8() + ")"),
                 outcome.err.constData());
        QCOMPARE(SiteListFixture::fileBytes(path("pagelark.mdb")), before);
    } else {
        QCOMPARE(outcome.exitCode, 0);
        const QVector<Row> rows = SiteListFixture::read(path("pagelark.mdb"));
        QCOMPARE(rows.size(), 1);
        // Whichever bytes came in, the list holds the same decoded text.
        QCOMPARE(rows[0].outFile.toString(), stored);
    }
}

// Makes a QCoreApplication only, so the test needs no display itself yet has the event loop that
// runOnTerminal() serves.
QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
