/*
 * Runs the command behind pagelark-sites inside the test process, against a site list in a
 * temporary folder, and checks its exit status, its two output texts and what the files hold
 * afterwards. Each data row starts in a new folder, and one helper runs a command line with
 * pagelark.mdb in that folder as the default list. The helper keeps the texts of the latest call
 * alone, so a message has to be checked before the next call. The statuses expected are 0 for
 * done, 1 for a command that could not be carried out and 2 for arguments that were refused.
 * Refusals are mostly checked by comparing the list byte for byte with a copy read before the
 * call.
 */
#include "sitelistfixture.h"
#include "sitescommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Row = SiteListFixture::Row;

// Qt Test runs the private slots as tests, in the order declared here, but treats two kinds apart:
// init() is called before each test and each of its data rows, and a slot ending in _data fills
// the rows for the slot of the same name.
class TestSitesCommand : public QObject {
    Q_OBJECT
private slots:
    void init();
    void initCreatesAnEmptyListAndRefusesAnExistingFile();
    void addListSetRemove();
    void listShowsEachRecordOnOneLine();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
    void optionsStandAnywhere();
    void relativeOutFileIsWarnedOf();
    void failuresSayWhatToDoNext_data();
    void failuresSayWhatToDoNext();
    void importRefusesRowsThatWouldChangeOrEndARun_data();
    void importRefusesRowsThatWouldChangeOrEndARun();
    void failedStandardOutputIsAFailure_data();
    void failedStandardOutputIsAFailure();
    void exportToFiles_data();
    void exportToFiles();
    void exportIntoAPipe();
    void exportKeepsOutFileBytes();
    void exportNeverOverwritesTheList();
    void yesNoSpellings_data();
    void yesNoSpellings();
    void importTakesMdbExportOutput();
    void importWithABadRowChangesNothing();
    void exportThenImportGivesTheSameRecords();
    void namesTakenButQuestionableAreWarnedOf_data();
    void namesTakenButQuestionableAreWarnedOf();

private:
    // Returns the exit status; the texts go to m_out and m_err.
    int sites(const QStringList& arguments);
    QString db() const { return m_dir->filePath("pagelark.mdb"); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Held by pointer so that init() can put a new folder in its place.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_out, m_err;
};

void TestSitesCommand::init()
{
    // The new folder is made first, then the old one is destroyed, which deletes it with its
    // files. No row can therefore see what an earlier one left.
    m_dir = std::make_unique<QTemporaryDir>();
}

int TestSitesCommand::sites(const QStringList& arguments)
{
    // Cleared here, so that a check for an empty or one-line text holds for this call alone.
    m_out.clear();
    m_err.clear();
    QTextStream out(&m_out), err(&m_err);
    // The streams and the command are new for each call, as they would be for each start of the
    // program. Only the files carry anything from one call to the next.
    SitesCommand command(out, err);
    return command.run(arguments, db());
}

void TestSitesCommand::initCreatesAnEmptyListAndRefusesAnExistingFile()
{
    // No --db is given, so the list is made at db(), the default handed to run().
    QCOMPARE(sites({"init"}), 0);
    QVERIFY(SiteListFixture::read(db()).isEmpty());
    // A record is stored before the second init, so that a list emptied or made anew would show in
    // the bytes.
    QCOMPARE(sites({"add", "http://a/", "a.txt"}), 0);
    const QByteArray before = SiteListFixture::fileBytes(db());
    QCOMPARE(sites({"init"}), 1);
    QVERIFY2(m_err.contains("already exists"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);

    // The refusal must not depend on the file being a list: any file of that name is kept, here a
    // plain text of 10 bytes.
    SiteListFixture::writeFile(path("other.txt"), "not a list");
    QCOMPARE(sites({"--db", path("other.txt"), "init"}), 1);
    QCOMPARE(SiteListFixture::fileBytes(path("other.txt")), QByteArray("not a list"));
}

void TestSitesCommand::addListSetRemove()
{
    QCOMPARE(sites({"init"}), 0);
    QCOMPARE(sites({"add", "http://a/", "a.txt", "--append"}), 0);
    QCOMPARE(sites({"add", "http://b/", "b.txt", "--strip"}), 0);
    QCOMPARE(sites({"add", "http://c/", "c.txt"}), 0);
    QCOMPARE(sites({"set", "3", "StripHTML", "yes"}), 0);
    // The field name is taken in lower case too; the column is called OutFile.
    QCOMPARE(sites({"set", "1", "outfile", "renamed.txt"}), 0);
    QCOMPARE(sites({"remove", "2"}), 0);
    // A well-formed number with no record behind it is a failure, status 1. What is not a record
    // number at all, such as "abc" or "0", gives status 2 in usageErrors().
    QCOMPARE(sites({"remove", "9"}), 1);
    QVERIFY2(m_err.contains("no record 9"), qPrintable(m_err));

    QCOMPARE(sites({"list"}), 0);
    const QStringList lines = m_out.split('\n', Qt::SkipEmptyParts);
    // The header and the two records that remain.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].contains("URL") && lines[0].contains("StripHTML"));
    // simplified() turns the padding between columns into single blanks, so the check does not
    // depend on column widths. The last two words are Append and StripHTML: the first record was
    // added with --append, hence "yes no".
    QCOMPARE(lines[1].simplified(), QString("1 http://a/ renamed.txt yes no"));
    QCOMPARE(lines[2].simplified(), QString("2 http://c/ c.txt no yes"));

    const QVector<Row> rows = SiteListFixture::read(db());
    QCOMPARE(rows.size(), 2);
    // The value set on record 3 went with the record when its number changed.
    QCOMPARE(rows[1].stripHtml.toInt(), 1);
}

void TestSitesCommand::listShowsEachRecordOnOneLine()
{
    // The first URL holds an escape sequence and a line break followed by text that looks like a
    // second record; its OutFile holds a carriage return. Printed raw, they could clear the
    // terminal and forge a row.
    SiteListFixture::create(db(), {{"http://a/\x1b[2J\n2  http://fake/", "a\rb.txt", 0, 0},
                                   {"http://b/", "b.txt", 1, 1}});
    QCOMPARE(sites({"list"}), 0);
    const QStringList lines = m_out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(!m_out.contains('\x1b') && !m_out.contains('\r'));
    // The control characters are shown as the visible pairs \e, \n and \r, each spelt with a
    // backslash, so a reader still sees that they are there.
    QCOMPARE(lines[1].simplified(), QString("1 http://a/\\e[2J\\n2 http://fake/ a\\rb.txt no no"));
    QCOMPARE(lines[2].simplified(), QString("2 http://b/ b.txt yes yes"));
}

// LIST and FOLDER in the arguments stand for paths that are not known yet: the rows are made
// before init() has created the folder that each one runs in. usageErrors() fills them in.
void TestSitesCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("told"); // what the message must say
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"fetch"} << "unknown command 'fetch'";
    QTest::newRow("unknown option") << QStringList{"list", "--colour"} << "colour";
    QTest::newRow("add without outfile")
        << QStringList{"add", "http://a/"} << "add needs URL and OUTFILE (1 argument given)";
    // The count in the message is of the arguments after the command: "add" itself is not among
    // the 3.
    QTest::newRow("too many arguments are not too few")
        << QStringList{"add", "http://a/", "a.txt", "b.txt"}
        << "too many arguments: add takes URL and OUTFILE (3 arguments given)";
    QTest::newRow("init takes nothing") << QStringList{"init", "x"} << "init takes none";
    QTest::newRow("set with two") << QStringList{"set", "1", "URL"} << "set needs N, FIELD";
    QTest::newRow("record number not a number")
        << QStringList{"remove", "abc"} << "'abc' is not a record number";
    QTest::newRow("record number zero")
        << QStringList{"set", "0", "Append", "1"} << "'0' is not a record number";
    QTest::newRow("unknown field") << QStringList{"set", "1", "Colour", "red"} << "Colour";
    QTest::newRow("bad Yes/No") << QStringList{"set", "1", "Append", "maybe"} << "maybe";
    QTest::newRow("empty URL") << QStringList{"add", "", "a.txt"} << "the URL is empty";
    QTest::newRow("empty OutFile") << QStringList{"add", "http://a/", ""} << "OutFile is empty";
    QTest::newRow("URL without a scheme")
        << QStringList{"add", "not a url", "a.txt"} << "'not a url': not an address";
    QTest::newRow("scheme not fetched")
        << QStringList{"add", "ftp://a/x", "a.txt"} << "the scheme \"ftp\" is not supported";
    QTest::newRow("http without host") << QStringList{"add", "http:///x", "a.txt"} << "no host";
    QTest::newRow("set URL to a bare word")
        << QStringList{"set", "1", "url", "example.org"} << "'example.org': not an address";
    QTest::newRow("file with a %00")
        << QStringList{"add", "file:///tmp/a%00b", "a.txt"} << "holds a NUL character (%00)";
    QTest::newRow("file on another host")
        << QStringList{"add", "file://server/x", "a.txt"} << "host must be empty or localhost";
    QTest::newRow("OutFile is the list")
        << QStringList{"add", "http://a/", "LIST"} << "names the site list";
    // The test does not change into the list's folder, so this is refused only if a relative name
    // is also looked up beside the list, not just in the current folder.
    QTest::newRow("OutFile is the list, relative")
        << QStringList{"add", "http://a/", "pagelark.mdb"} << "names the site list";
    // Becomes the full path of the list with "-journal" after it. The files that belong to the
    // list are refused like the list itself.
    QTest::newRow("OutFile is its journal")
        << QStringList{"set", "1", "OutFile", "LIST-journal"} << "(its journal file)";
    QTest::newRow("OutFile is the file of its last results")
        << QStringList{"add", "http://a/", "pagelark.mdb-state"}
        << "(the file of its last results)";
    // link.mdb is a symbolic link made by usageErrors(). Its name differs from the list's, so
    // comparing names would not be enough.
    QTest::newRow("OutFile is a link to the list")
        << QStringList{"add", "http://a/", "FOLDER/link.mdb"} << "names the site list";
    QTest::newRow("set OutFile empty") << QStringList{"set", "1", "OutFile", ""} << "empty";
    // An option that exists but belongs to another command is refused, not ignored, and the
    // message names the commands that take it.
    QTest::newRow("--csv on add") << QStringList{"add", "http://b/", "b.txt", "--csv"}
                                  << "--csv is an option of list and status only";
    QTest::newRow("--append on list")
        << QStringList{"list", "--append"} << "--append is an option of add only";
    QTest::newRow("--db without file") << QStringList{"list", "--db"} << "db";
    // "--db=" gives the option an empty value, unlike "--db" at the end of the line, which gives
    // it none. Both are refused.
    QTest::newRow("--db empty") << QStringList{"--db=", "list"} << "--db needs a file name";
}

void TestSitesCommand::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, told);
    // The list holds a record 1, so that the "set" rows fail because of the argument they test and
    // not for want of a record.
    SiteListFixture::create(db(), {{"http://a/", "a.txt", 0, 0}});
    QVERIFY(QFile::link(db(), path("link.mdb")));
    // Each argument is changed in place, hence the reference to a non-const copy: QFETCH gives the
    // row's data as a local variable.
    for (QString& argument : arguments)
        argument.replace("LIST", db()).replace("FOLDER", m_dir->path());
    const QByteArray before = SiteListFixture::fileBytes(db());
    QCOMPARE(sites(arguments), 2);
    const QStringList lines = m_err.split('\n', Qt::SkipEmptyParts);
    // Exactly two lines, the message and the hint. A warning printed besides the error would fail
    // here.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("pagelark-sites: ") && lines[0].contains(told), qPrintable(m_err));
    QCOMPARE(lines[1], QString("Try 'pagelark-sites --help'."));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);
}

void TestSitesCommand::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shown");
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: pagelark-sites";
    // "add" without its URL and OutFile would be a usage error; asking for help comes first.
    QTest::newRow("--help after a command")
        << QStringList{"add", "--help"} << "Usage: pagelark-sites";
    QTest::newRow("--version") << QStringList{"--version"} << "pagelark-sites 2.0\n";
}

void TestSitesCommand::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    QCOMPARE(sites(arguments), 0);
    QVERIFY2(m_out.startsWith(shown), qPrintable(m_out));
    QCOMPARE(m_err, QString());
    // No list exists when these run, and none may be needed or made.
    QVERIFY(!QFile::exists(db()));
}

void TestSitesCommand::optionsStandAnywhere()
{
    const QString other = path("other.mdb");
    // The same option is given after the command, at the end, before the command and as
    // "--db=NAME". If one of these were missed, the call would go to the default list, whose
    // absence is checked below.
    QCOMPARE(sites({"init", "--db", other}), 0);
    QCOMPARE(sites({"add", "http://a/", "/abs/a.txt", "--db", other, "--append"}), 0);
    QCOMPARE(sites({"--strip", "add", "--db=" + other, "http://b/", "/abs/b.txt"}), 0);
    QCOMPARE(sites({"set", "2", "Append", "-1", "--db", other}), 0); // -1 is Yes, no option
    // After "--" nothing is an option, so "-dash.txt" is taken as the OutFile despite its leading
    // dash.
    QCOMPARE(sites({"--db", other, "add", "--", "file:///p", "-dash.txt"}), 0);
    QVERIFY(!QFile::exists(db()));
    const QVector<Row> rows = SiteListFixture::read(other);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].append.toInt(), 1);
    QCOMPARE(rows[0].stripHtml.toInt(), 0);
    QCOMPARE(rows[1].url.toString(), QString("http://b/"));
    // --append was not given for this record; the 1 comes from the "-1" in the set command.
    QCOMPARE(rows[1].append.toInt(), 1);
    QCOMPARE(rows[1].stripHtml.toInt(), 1);
    QCOMPARE(rows[2].outFile.toString(), QString("-dash.txt"));
}

void TestSitesCommand::relativeOutFileIsWarnedOf()
{
    QCOMPARE(sites({"init"}), 0);
    QCOMPARE(sites({"add", "http://a/", path("a.txt")}), 0);
    QCOMPARE(m_err, QString());
    // Made beside the list, so that the name being relative is the only thing to warn of. A
    // missing folder has a warning of its own.
    QVERIFY(QDir(m_dir->path()).mkdir("news"));
    QCOMPARE(sites({"add", "http://b/", "news/b.txt"}), 0);
    // The warning spells out where the name would lead from the current folder, which is not the
    // folder the list lies in.
    QVERIFY2(m_err.startsWith("pagelark-sites: warning: OutFile 'news/b.txt' is relative") &&
                 m_err.contains(QDir::current().absoluteFilePath("news/b.txt")),
             qPrintable(m_err));
    QCOMPARE(m_err.count('\n'), 1);
    QCOMPARE(sites({"set", "1", "OutFile", "c.txt"}), 0);
    QVERIFY2(m_err.contains("'c.txt' is relative"), qPrintable(m_err));
    SiteListFixture::writeFile(path("in.csv"),
                               "URL,OutFile\nhttp://d/,/d.txt\nhttp://e/,e.txt\nhttp://f/,f.txt\n");
    QCOMPARE(sites({"import", path("in.csv")}), 0);
    QVERIFY2(m_err.contains("warning: 2 of the imported OutFile names are relative (first on "
                            "line 3)"),
             qPrintable(m_err));
    // An import gives one warning with a count, however many names it concerns, where add gives
    // one for its single name.
    QCOMPARE(m_err.count('\n'), 1);
    SiteListFixture::writeFile(path("one.csv"), "URL,OutFile\nhttp://g/,g.txt\n");
    // One name alone: the verb has to follow the number, "name is" and not "names are".
    QCOMPARE(sites({"import", path("one.csv")}), 0);
    QVERIFY2(m_err.contains("1 of the imported OutFile names is relative"), qPrintable(m_err));
    // Two records added, three from in.csv and one from one.csv; the set changed a record and
    // added none.
    QCOMPARE(SiteListFixture::read(db()).size(), 6); // warned of, and stored all the same

    // Started from the list's own folder, a relative name lands beside the list: nothing to say.
    const QString here = QDir::currentPath();
    // The current folder belongs to the whole process. The two statuses are kept and compared only
    // after it is set back, because a failed QCOMPARE returns at once and would leave the later
    // tests in a folder that is soon deleted.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const int status = sites({"add", "http://h/", "h.txt"});
    const int importStatus = sites({"import", path("one.csv")});
    QVERIFY(QDir::setCurrent(here));
    QCOMPARE(status, 0);
    QCOMPARE(importStatus, 0);
    QCOMPARE(m_err, QString());
}

// The word "list" as the bytes asks for a real list without records. Other bytes are written to
// the file as they are, with padding after them.
void TestSitesCommand::failuresSayWhatToDoNext_data()
{
    QTest::addColumn<QByteArray>("listBytes"); // empty: no list at all
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("told");
    QTest::newRow("missing list") << QByteArray() << QStringList{"list"}
                                  << "LIST: no such file; 'pagelark-sites --db LIST init'";
    // The length has to be given: the text starts with a zero byte, and without a length
    // QByteArray would stop there and be empty, which means "no list at all" in this table.
    QTest::newRow("Access database")
        << QByteArray("\x00\x01\x00\x00Standard ACE DB\x00\x00\x00\x00\x00", 24)
        << QStringList{"add", "http://a/", "/a.txt"} << "is an Access database";
    QTest::newRow("CSV with semicolons")
        << QByteArray("list") << QStringList{"import", "CSV"} << "the separator must be a comma";
    QTest::newRow("CSV with semicolons, quoted")
        << QByteArray("list") << QStringList{"import", "QUOTED"} << "the separator must be a comma";
    // The message names the folder that is missing, not just the list that could not be made in
    // it.
    QTest::newRow("list in a missing folder")
        << QByteArray() << QStringList{"--db", "FOLDER/sub/x.mdb", "init"}
        << "FOLDER/sub/x.mdb: cannot be created: folder FOLDER/sub: No such file or directory";
}

void TestSitesCommand::failuresSayWhatToDoNext()
{
    QFETCH(QByteArray, listBytes);
    QFETCH(QStringList, arguments);
    QFETCH(QString, told);
    if (listBytes == "list")
        SiteListFixture::create(db(), {});
    else if (!listBytes.isEmpty())
        SiteListFixture::writeFile(db(), listBytes + QByteArray(1000, '\0'));
    // Both files are valid apart from the separator. Read with commas, the header is one single
    // field, so the plain and the quoted form both have to be recognised by what that field holds.
    SiteListFixture::writeFile(path("semi.csv"), "URL;OutFile\nhttp://a/;a.txt\n");
    SiteListFixture::writeFile(path("quoted.csv"),
                               "\"URL\";\"OutFile\"\n\"http://a/\";\"a.txt\"\n");
    for (QString& argument : arguments)
        argument.replace("CSV", path("semi.csv"))
            .replace("QUOTED", path("quoted.csv"))
            .replace("FOLDER", m_dir->path());
    // replace() changes each occurrence, so the path is put both before "no such file" and into
    // the command suggested after it.
    told.replace("LIST", db()).replace("FOLDER", m_dir->path());
    QCOMPARE(sites(arguments), 1);
    QVERIFY2(m_err.contains(told), qPrintable(m_err));
    // One line only: the hint to try --help belongs to wrong arguments, and these were right.
    QCOMPARE(m_err.count('\n'), 1);
}

void TestSitesCommand::importRefusesRowsThatWouldChangeOrEndARun_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("told");
    QTest::newRow("NUL in URL") << QByteArray("http://a/\0tail,a.txt", 21)
                                << "line 3: the URL holds a NUL character";
    QTest::newRow("NUL in OutFile")
        << QByteArray("http://a/,a\0.txt", 17) << "line 3: the OutFile holds a NUL character";
    // The byte e9 opens a sequence of three bytes in UTF-8, and the "." after it cannot continue
    // one. In the next row ff is a byte that UTF-8 does not use at all.
    QTest::newRow("OutFile not UTF-8")
        << QByteArray("http://a/,caf\xe9.txt") << "line 3: the OutFile is not UTF-8 text";
    QTest::newRow("URL not UTF-8")
        << QByteArray("http://a/\xff,a.txt") << "line 3: the URL is not UTF-8 text";
    QTest::newRow("only a URL") << QByteArray("http://a/") << "line 3: no OutFile";
    QTest::newRow("empty OutFile") << QByteArray("http://a/,") << "line 3: no OutFile";
    // The quotes are removed before the check, so a quoted empty field counts as missing, just
    // like an empty one.
    QTest::newRow("quoted empty URL") << QByteArray("\"\",a.txt") << "line 3: no URL";
    // Import applies the same rule to addresses as add does, but with status 1 and the line
    // number: the fault lies in the file, not in the arguments.
    QTest::newRow("a scheme add refuses")
        << QByteArray("ftp://a/x,a.txt") << "line 3: 'ftp://a/x': the scheme \"ftp\"";
    QTest::newRow("the list itself") << QByteArray("http://a/,pagelark.mdb")
                                     << "line 3: OutFile 'pagelark.mdb' names the site list";
}

void TestSitesCommand::importRefusesRowsThatWouldChangeOrEndARun()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, told);
    SiteListFixture::create(db(), {{"http://kept/", "kept.txt", 0, 0}});
    const QByteArray before = SiteListFixture::fileBytes(db());
    SiteListFixture::writeFile(path("in.csv"), "URL,OutFile\nhttp://ok/,/ok.txt\n" + row + "\n");
    QCOMPARE(sites({"import", path("in.csv")}), 1);
    QVERIFY2(m_err.contains(told) && m_err.contains("nothing was imported"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);
}

// Each way of writing to standard output has a row, since each must notice the failure: the table,
// the two ways to get CSV, and the help text.
void TestSitesCommand::failedStandardOutputIsAFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("list --csv") << QStringList{"list", "--csv"};
    QTest::newRow("export") << QStringList{"export"};
    QTest::newRow("--help") << QStringList{"--help"};
}

void TestSitesCommand::failedStandardOutputIsAFailure()
{
    QFETCH(QStringList, arguments);
    SiteListFixture::create(db(), {{"http://a/", "a.txt", 0, 0}});
    // On Linux, opening this device works and each write to it fails with "No space left on
    // device". It has to be opened unbuffered: QFile would otherwise take the text into its own
    // buffer and report success for the time being.
    QFile full("/dev/full");
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // The command is built here and not through sites(), which collects the output in a string
    // that cannot fail. Declared after the file, the stream is destroyed before it.
    QTextStream out(&full);
    m_err.clear();
    QTextStream err(&m_err);
    SitesCommand command(out, err);
    // The command itself finds nothing wrong, so the status can be 1 only if the state of the
    // output is looked at before run() returns.
    QCOMPARE(command.run(arguments, db()), 1);
    QVERIFY2(m_err.contains("standard output cannot be written: No space left on device"),
             qPrintable(m_err));
}

void TestSitesCommand::exportToFiles_data()
{
    // The name of a case that exportToFiles() prepares in the folder before the export.
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("named");   // the name given to export
    QTest::addColumn<QString>("written"); // the file that must hold the CSV; empty: refused
    QTest::newRow("file two links deep, mode kept") << "links"
                                                    << "top.csv"
                                                    << "real.csv";
    QTest::newRow("dangling link makes what it names") << "dangling"
                                                       << "dangling.csv"
                                                       << "made.csv";
    QTest::newRow("link loop refused") << "loop"
                                       << "loop1.csv"
                                       << "";
    // The export goes to one name and is read back through the other. Writing a new file and
    // renaming it over real.csv would leave "old" in other.csv, so the file has to be written in
    // place.
    QTest::newRow("second hard link sees it too") << "hard link"
                                                  << "real.csv"
                                                  << "other.csv";
    QTest::newRow("another user's file keeps its owner (as root)") << "other owner"
                                                                   << "real.csv"
                                                                   << "real.csv";
}

void TestSitesCommand::exportToFiles()
{
    QFETCH(QString, setUp);
    QFETCH(QString, named);
    QFETCH(QString, written);
    const auto name = [&](const QString& file) { return QFile::encodeName(path(file)); };
    SiteListFixture::create(db(), {{"http://a/", "/a.txt", 1, 0}});
    // The header and then each record, with lines ending in CR LF and Yes/No as 1 and 0.
    const QByteArray csv = "URL,OutFile,Append,StripHTML\r\nhttp://a/,/a.txt,1,0\r\n";
    SiteListFixture::writeFile(path("real.csv"), "old");
    // The file is there in each case, with a mode set explicitly so that the process's umask plays
    // no part in what is checked at the end.
    QCOMPARE(::chmod(name("real.csv"), 0640), 0);
    QStringList links;
    if (setUp == "links") {
        // The links hold bare names, which are looked up in the folder of the link and not in the
        // current folder. top.csv leads to mid.csv, and that to real.csv.
        QCOMPARE(::symlink("real.csv", name("mid.csv")), 0);
        QCOMPARE(::symlink("mid.csv", name("top.csv")), 0);
        links = QStringList{"mid.csv", "top.csv"};
    } else if (setUp == "dangling") {
        // made.csv does not exist yet. The export must create it and leave the link a link.
        QCOMPARE(::symlink("made.csv", name("dangling.csv")), 0);
        links = QStringList{"dangling.csv"};
    } else if (setUp == "loop") {
        QCOMPARE(::symlink("loop2.csv", name("loop1.csv")), 0);
        QCOMPARE(::symlink("loop1.csv", name("loop2.csv")), 0);
        links = QStringList{"loop1.csv", "loop2.csv"};
    } else if (setUp == "hard link") {
        QCOMPARE(::link(name("real.csv"), name("other.csv")), 0);
    } else if (setUp == "other owner") {
        // Only root may give a file away, so without it this row is skipped, not failed.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QCOMPARE(::chown(name("real.csv"), 65534, 65534), 0);
    }
    // Taken after the case is prepared, so that only what the export does can make a difference.
    // QDir::System is needed for the links that lead nowhere or round in a loop, which Qt would
    // otherwise leave out.
    const QStringList before =
        QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    const int status = sites({"export", path(named)});
    if (written.isEmpty()) {
        QCOMPARE(status, 1);
        QVERIFY2(m_err.contains("its links lead round in a loop"), qPrintable(m_err));
    } else {
        QCOMPARE(status, 0);
        QCOMPARE(SiteListFixture::fileBytes(path(written)), csv);
    }
    // Replacing the link with a regular file would also have given the right bytes, so that is
    // checked apart.
    for (const QString& link : links)
        QVERIFY2(QFileInfo(path(link)).isSymLink(), qPrintable(link));
    struct stat real {};
    // lstat() does not follow links, so it describes real.csv itself. The mask drops the file type
    // from the mode and leaves the permission bits.
    QCOMPARE(::lstat(name("real.csv"), &real), 0);
    QCOMPARE(real.st_mode & 07777, mode_t(0640));
    if (setUp == "hard link")
        QCOMPARE(real.st_nlink, nlink_t(2));
    if (setUp == "other owner")
        QVERIFY(real.st_uid == 65534 && real.st_gid == 65534);
    // Nothing left behind, nothing else made.
    QStringList after =
        QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // The one case in which a new file is right. A temporary file left by the export would still
    // make the two lists differ.
    if (setUp == "dangling")
        after.removeOne("made.csv");
    QCOMPARE(after, before);
}

void TestSitesCommand::exportKeepsOutFileBytes()
{
    // The name the run writes, even where it is not UTF-8, not one with U+FFFD in it.
    SiteListFixture::create(db(), {{"http://a/", "a.txt", 0, 0}});
    // Written through SQL because a QString cannot carry a lone ff byte. SQLite keeps the bytes as
    // they are when it casts a blob to text, and the expected CSV below has the same byte in it.
    SiteListFixture::exec(db(), {"UPDATE Sites SET OutFile = CAST(X'61ff2e747874' AS TEXT)"});
    QCOMPARE(sites({"export", path("out.csv")}), 0);
    QCOMPARE(SiteListFixture::fileBytes(path("out.csv")),
             QByteArray("URL,OutFile,Append,StripHTML\r\nhttp://a/,a\xff.txt,0,0\r\n"));
}

void TestSitesCommand::exportNeverOverwritesTheList()
{
    // Exported by mistake onto the list itself (or a link to it): refused, the list whole.
    SiteListFixture::create(db(), {{"http://a/", "a.txt", 0, 0}});
    const QByteArray list = SiteListFixture::fileBytes(db());
    QCOMPARE(::symlink(QFile::encodeName(db()).constData(), QFile::encodeName(path("link.csv"))),
             0);
    // The second name is a link, so the export has to find out which file it leads to before it
    // opens it for writing.
    for (const QString& name : {db(), path("link.csv")}) {
        QCOMPARE(sites({"export", name}), 1);
        QVERIFY2(m_err.contains("it is the open site list"), qPrintable(m_err));
        // Checked after each of the two calls, so a failure shows which name did the damage.
        QVERIFY(SiteListFixture::fileBytes(db()) == list);
    }
}

void TestSitesCommand::exportIntoAPipe()
{
    SiteListFixture::create(db(), {{"http://a/", "/a.txt", 1, 0}});
    const QByteArray csv = "URL,OutFile,Append,StripHTML\r\nhttp://a/,/a.txt,1,0\r\n";

    // A pipe: written in place while a program reads it, refused at once when none does.
    const QByteArray fifo = QFile::encodeName(path("pipe"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Opening a pipe for writing normally waits until something reads it. The export must not
    // wait, or this call would hang the test.
    QCOMPARE(sites({"export", path("pipe")}), 1);
    QVERIFY2(m_err.contains("no program is reading it"), qPrintable(m_err));
    QByteArray received;
    // Opening for reading waits until the export opens the other end, and readAll() ends when the
    // export closes it. Both would block the test's own thread, so they run in another.
    std::thread reader([&] {
        QFile in(path("pipe"));
        if (in.open(QIODevice::ReadOnly))
            received = in.readAll();
    });
    // The reader is there once the pipe opens for writing without waiting.
    int status = 1;
    // The thread may not have reached its open() yet, in which case the export is refused as
    // above. It is tried up to 200 times with 10 ms between, about two seconds, and stops at the
    // first success.
    for (int attempt = 0; attempt < 200 && status != 0; ++attempt) {
        status = sites({"export", path("pipe")});
        if (status != 0)
            QThread::msleep(10);
    }
    // Joined before the checks: received is complete only then, and a failed QCOMPARE would return
    // with the thread still joinable, which ends the whole process when the std::thread is
    // destroyed.
    reader.join();
    QCOMPARE(status, 0);
    QCOMPARE(received, csv);
    struct stat pipe {};
    QCOMPARE(::lstat(fifo.constData(), &pipe), 0);
    // Still a pipe: the export wrote into it and did not put a regular file in its place.
    QVERIFY(S_ISFIFO(pipe.st_mode));
}

void TestSitesCommand::yesNoSpellings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("1") << "1" << QVariant(1);
    // Yes is stored as 1 whichever way it was spelt; the sign does not reach the list.
    QTest::newRow("-1") << "-1" << QVariant(1);
    QTest::newRow("TRUE") << "TRUE" << QVariant(1);
    QTest::newRow("yes") << "yes" << QVariant(1);
    QTest::newRow("0") << "0" << QVariant(0);
    QTest::newRow("False") << "False" << QVariant(0);
    QTest::newRow("no") << "no" << QVariant(0);
    // An empty field is stored as NULL, which is kept apart from No.
    QTest::newRow("empty is no value") << "" << QVariant();
}

void TestSitesCommand::yesNoSpellings()
{
    QFETCH(QString, text);
    QFETCH(QVariant, stored);
    QCOMPARE(sites({"init"}), 0);
    SiteListFixture::writeFile(path("in.csv"),
                               "URL,OutFile,Append\nhttp://a/,a.txt," + text.toUtf8() + "\n");
    QCOMPARE(sites({"import", path("in.csv")}), 0);
    const QVector<Row> rows = SiteListFixture::read(db());
    QCOMPARE(rows.size(), 1);
    // Needed besides the number: toInt() gives 0 for NULL as well as for No, so the next line
    // alone could not tell them apart.
    QCOMPARE(rows[0].append.isNull(), stored.isNull());
    QCOMPARE(rows[0].append.toInt(), stored.toInt());
    QVERIFY(rows[0].stripHtml.isNull()); // a column the file lacks gives no value
}

void TestSitesCommand::importTakesMdbExportOutput()
{
    QCOMPARE(sites({"init"}), 0);
    // As mdb-export prints a list: every text quoted, Yes/No as 1/0, the fields in the
    // table's own order with an ID column besides.
    SiteListFixture::writeFile(path("mdb.csv"), "ID,StripHTML,URL,Append,OutFile\n"
                                                "1,1,\"http://x/?a=1,b=2\",0,\"C:\\logs\\x.txt\"\n"
                                                "2,0,\"http://y/\",1,\"say \"\"hi\"\".txt\"\n"
                                                "3,0,\"http://z/\",1,\"two\nlines\"\n");
    QCOMPARE(sites({"import", path("mdb.csv")}), 0);
    const QVector<Row> rows = SiteListFixture::read(db());
    // Five lines of text, but three records: the last one runs over two lines inside its quotes.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].url.toString(), QString("http://x/?a=1,b=2"));
    QCOMPARE(rows[0].outFile.toString(), QString("C:\\logs\\x.txt"));
    QCOMPARE(rows[0].stripHtml.toInt(), 1);
    QCOMPARE(rows[1].outFile.toString(), QString("say \"hi\".txt"));
    QCOMPARE(rows[1].append.toInt(), 1);
    QCOMPARE(rows[2].outFile.toString(), QString("two\nlines"));
}

void TestSitesCommand::importWithABadRowChangesNothing()
{
    SiteListFixture::create(db(), {{"http://kept/", "kept.txt", 0, 0}});
    const QByteArray before = SiteListFixture::fileBytes(db());
    SiteListFixture::writeFile(path("bad.csv"), "URL,OutFile,Append,StripHTML\n"
                                                "http://a/,a.txt,1,0\n"
                                                "http://b/,b.txt,0,1\n"
                                                "http://c/,c.txt,perhaps,0\n");
    QCOMPARE(sites({"import", path("bad.csv")}), 1);
    QVERIFY2(m_err.contains("line 4") && m_err.contains("perhaps"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);

    // The quote is still open at the end of the file, so where the last field ends cannot be
    // known.
    SiteListFixture::writeFile(path("broken.csv"), "URL,OutFile\nhttp://a/,\"unclosed\n");
    QCOMPARE(sites({"import", path("broken.csv")}), 1);
    QCOMPARE(SiteListFixture::fileBytes(db()), before);

    // Without a column called URL the file is refused; the columns are not guessed from their
    // order.
    SiteListFixture::writeFile(path("noheader.csv"), "Address,File\nhttp://a/,a.txt\n");
    QCOMPARE(sites({"import", path("noheader.csv")}), 1);
    QVERIFY2(m_err.contains("no URL column"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::read(db()).size(), 1);
}

void TestSitesCommand::exportThenImportGivesTheSameRecords()
{
    // Values that are hard to carry through CSV: commas and quotes, a name that is only a comma, a
    // line break with CR, a blank at the end, and -1, 0, 1 and NULL for Yes/No.
    SiteListFixture::create(db(), {{"http://a/?x=1,2", "a \"q\".txt", -1, QVariant()},
                                   {"file:///x", ",", 0, 1},
                                   {"http://b/ spaced", "multi\r\nline ", QVariant(), 0}});
    QCOMPARE(sites({"export", path("out.csv")}), 0);
    // The copy starts as an empty list of its own, so the records found in it can only have come
    // from the CSV.
    QCOMPARE(sites({"--db", path("copy.mdb"), "init"}), 0);
    QCOMPARE(sites({"--db", path("copy.mdb"), "import", path("out.csv")}), 0);
    const QVector<Row> original = SiteListFixture::read(db());
    const QVector<Row> copy = SiteListFixture::read(path("copy.mdb"));
    QCOMPARE(copy.size(), original.size());
    for (int i = 0; i < copy.size(); ++i) {
        QCOMPARE(copy[i].url.isNull(), original[i].url.isNull());
        QCOMPARE(copy[i].url.toString(), original[i].url.toString());
        QCOMPARE(copy[i].outFile.isNull(), original[i].outFile.isNull());
        QCOMPARE(copy[i].outFile.toString(), original[i].outFile.toString());
        // NULL has to come back as NULL. toBool() would give false for it, the same as for No.
        QCOMPARE(copy[i].append.isNull(), original[i].append.isNull());
        // Compared as truth values and not as numbers: -1 and 1 both mean Yes, and an import
        // stores 1 for either.
        QCOMPARE(copy[i].append.toBool(), original[i].append.toBool());
        QCOMPARE(copy[i].stripHtml.isNull(), original[i].stripHtml.isNull());
        QCOMPARE(copy[i].stripHtml.toBool(), original[i].stripHtml.toBool());
    }
    // To standard output the same CSV comes out.
    QCOMPARE(sites({"list", "--csv"}), 0);
}

// Each of these is stored with status 0 and one warning. FOLDER stands for the folder of the row,
// as in the tables above.
void TestSitesCommand::namesTakenButQuestionableAreWarnedOf_data()
{
    QTest::addColumn<QString>("command"); // add, import of a CSV line, set OutFile or a field
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("outFile");
    QTest::addColumn<QString>("storedUrl");
    QTest::addColumn<QString>("warning");
    QTest::newRow("add: blanks around the URL") << "add"
                                                << "  http://a/ "
                                                << "FOLDER/a.txt"
                                                << "http://a/"
                                                << "the blanks around the URL were left out";
    // The import counts the URLs concerned and names the first line, where add speaks of its one
    // URL.
    QTest::newRow("import: blanks around the URL")
        << "import"
        << " http://a/"
        << "FOLDER/a.txt"
        << "http://a/"
        << "the blanks around 1 imported URL were left out (first on line 2)";
    QTest::newRow("add: a name beginning with ~")
        << "add"
        << "http://a/"
        << "~/notes.txt"
        << "http://a/"
        << "begins with '~', which pagelark takes as it stands";
    QTest::newRow("import: a name beginning with ~") << "import"
                                                     << "http://a/"
                                                     << "~/notes.txt"
                                                     << "http://a/"
                                                     << "line 2: OutFile '~/notes.txt'";
    QTest::newRow("add: a folder that does not exist")
        << "add"
        << "http://a/"
        << "FOLDER/none/a.txt"
        << "http://a/"
        << "the folder FOLDER/none of OutFile 'FOLDER/none/a.txt' does not exist";
    QTest::newRow("import: a folder that does not exist")
        << "import"
        << "http://a/"
        << "FOLDER/none/a.txt"
        << "http://a/"
        << "line 2: the folder FOLDER/none of OutFile";
    // 256 bytes: one more than the filesystem of the test's folder takes.
    const QString longName = "FOLDER/" + QString(252, 'n') + ".txt";
    QTest::newRow("add: a name longer than the filesystem takes")
        << "add"
        << "http://a/" << longName << "http://a/"
        << "its last part is 256 bytes long, and the filesystem of FOLDER takes at most 255";
    QTest::newRow("import: a name longer than the filesystem takes")
        << "import"
        << "http://a/" << longName << "http://a/"
        << "line 2: OutFile 'FOLDER/nnn";
    QTest::newRow("set: a name longer than the filesystem takes")
        << "set"
        << "http://a/" << longName << "http://a/"
        << "every run ends at this record";
    // The record has neither field at first, so filling in one of them still leaves it incomplete.
    // The warning is about the field that was not given.
    QTest::newRow("set: a URL into a record without OutFile")
        << "set URL"
        << "http://b/" << QString() << "http://b/"
        << "record 1 has no OutFile: every run ends at it";
    QTest::newRow("set: an OutFile into a record without URL")
        << "set OutFile" << QString() << "FOLDER/b.txt" << QString()
        << "record 1 has no URL: every run ends at it";
}

void TestSitesCommand::namesTakenButQuestionableAreWarnedOf()
{
    QFETCH(QString, command);
    QFETCH(QString, url);
    QFETCH(QString, outFile);
    QFETCH(QString, storedUrl);
    QFETCH(QString, warning);
    outFile.replace("FOLDER", m_dir->path());
    warning.replace("FOLDER", m_dir->path());
    if (command == "set") {
        // The record starts with a good OutFile, so the warning can only be about the one set
        // next.
        SiteListFixture::create(db(), {{url, path("a.txt"), 0, 0}});
        QCOMPARE(sites({"set", "1", "OutFile", outFile}), 0);
    } else if (command.startsWith("set ")) {
        // A record the window stored with neither, given one of them.
        SiteListFixture::create(db(), {{QVariant(), QVariant(), 0, 0}});
        // What follows "set " in the row's command is the field: "set URL" gives "URL".
        const QString field = command.mid(4);
        QCOMPARE(sites({"set", "1", field, field == "URL" ? url : outFile}), 0);
    } else if (command == "add") {
        QCOMPARE(sites({"init"}), 0);
        QCOMPARE(sites({"add", url, outFile}), 0);
    } else {
        QCOMPARE(sites({"init"}), 0);
        // The values go into the CSV without quotes, so blanks around a URL reach the import as
        // they are.
        SiteListFixture::writeFile(path("in.csv"),
                                   "URL,OutFile\n" + url.toUtf8() + "," + outFile.toUtf8() + "\n");
        QCOMPARE(sites({"import", path("in.csv")}), 0);
    }
    QVERIFY2(m_err.startsWith("pagelark-sites: warning: ") && m_err.contains(warning),
             qPrintable(m_err));
    // Exactly one warning. "~/notes.txt" is a relative name too, but the warning about the "~"
    // must not be followed by a second one saying so.
    QCOMPARE(m_err.count('\n'), 1);
    const QVector<Row> rows = SiteListFixture::read(db());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].url.toString(), storedUrl);
    QCOMPARE(rows[0].outFile.toString(), outFile); // taken as given
}

QTEST_GUILESS_MAIN(TestSitesCommand)
#include "tst_sitescommand.moc"
