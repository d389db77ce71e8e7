/*
 * Exercises a SiteList against real SQLite files: which files it refuses, how its cursor moves,
 * how values are read and stored, and how it copes with other programs changing, locking or
 * replacing the file. A test builds its file in a temporary folder, mostly through
 * SiteListFixture, then acts through the list, its cursor or a SiteListModel over it. Where
 * something may have been written, the file is read again through the fixture, so that what the
 * list holds is compared with what is stored. Changes from outside are made through connections
 * that are not the list's own, or by renaming files on disk.
 */
#include "newrecords.h"
#include "otherprogram.h"
#include "sitelist.h"
#include "sitelistfixture.h"
#include "sitelistmodel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>
#include <unistd.h>

using Row = SiteListFixture::Row;

// Qt Test finds its tests through the private slots and runs them in the order declared here. A
// slot ending in _data is not a test: it fills the table of rows for the slot whose name it
// extends, and that slot then runs once for each row, so the two names have to stay in step.
class TestSiteList : public QObject {
    Q_OBJECT
private slots:
    void init();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void walksRecordsInStoredOrder();
    void yesNoValues_data();
    void yesNoValues();
    void textFieldsFromOtherStorageClasses_data();
    void textFieldsFromOtherStorageClasses();
    void storesValuesWithTheirStorageClass_data();
    void storesValuesWithTheirStorageClass();
    void withoutRowIdAsDeclared_data();
    void withoutRowIdAsDeclared();
    void emptyTable();
    void editsReachTheFileAndSpareOtherColumns();
    void outFileBytesSurviveAnEditOfAnotherField();
    void duplicateRowsAreEditedAlone();
    void newRecordReachesTheFileWithItsFirstStore();
    void removeWithNoCurrentRecordDoesNothing();
    void removeRecordKeepsTheCursorOnItsRecord_data();
    void removeRecordKeepsTheCursorOnItsRecord();
    void readOnlyFileStillOpens();
    void waitsForAnotherWritersLock();
    void pathWithUriCharacters();
    void oddFileNames_data();
    void oddFileNames();
    void columnNamedRowidIsNotTheIdentity();
    void refreshIfChanged_data();
    void refreshIfChanged();
    void storesOnlyOverTheRecordAsRead_data();
    void storesOnlyOverTheRecordAsRead();
    void followsItsNameToAnotherFile_data();
    void followsItsNameToAnotherFile();
    void storeIntoAFileThatTookTheName_data();
    void storeIntoAFileThatTookTheName();

private:
    // Gives a path inside the folder of the running test and creates nothing. The ending says
    // nothing of the content: the usable files under this name are SQLite databases.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("pagelark.mdb")); }
    // Owns the folder; replacing or destroying it deletes the folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every test and again before every data row, so no row sees the files
// of the one before. The new folder is made before the assignment deletes the old one.
void TestSiteList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestSiteList::refusesBadFiles_data()
{
    // A keyword that refusesBadFiles() turns into a file; expected is a part of the error text,
    // not the whole of it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << "missing"
                                  << "no such file";
    QTest::newRow("a directory") << "directory"
                                 << "is a directory";
    QTest::newRow("an Access file") << "access"
                                    << "is not an SQLite database";
    QTest::newRow("text file") << "text"
                               << "is not an SQLite database";
    // SQLite takes a file of no bytes for a valid, empty database, so the complaint is about the
    // table and not about the format.
    QTest::newRow("empty file") << "empty"
                                << "has no table Sites";
    QTest::newRow("no table Sites") << "notable"
                                    << "has no table Sites";
    QTest::newRow("Sites without StripHTML") << "nofield"
                                             << "table Sites has no field StripHTML";
    // Records are told apart by rowid, so a table that has none cannot be used even though its
    // four fields are right.
    QTest::newRow("Sites made WITHOUT ROWID") << "withoutrowid"
                                              << "table Sites has no rowid";
    QTest::newRow("Sites a view") << "view"
                                  << "Sites is a view";
}

void TestSiteList::refusesBadFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    const QString path = dbPath();
    // The folder takes the very path that open() is given.
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind != "missing") {
        QFile file(path);
        // Opening for writing already creates the file with no bytes, which is all the "empty"
        // kind needs; the kinds made with SQL start from that too.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is passed because the header starts with a zero byte, at which a plain C
        // string would end: 4 bytes and the 15 characters of the name make 19.
        if (kind == "access")
            file.write(QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 19) +
                       QByteArray(2000, 'x'));
        else if (kind == "text")
            file.write("URL,OutFile\nhttp://a,b\n");
        // Closed before any SQL runs, so that buffered bytes are on disk and SQLite starts from
        // the finished file.
        file.close();
        if (kind == "notable")
            SiteListFixture::exec(path, {"CREATE TABLE Other (URL TEXT)"});
        if (kind == "withoutrowid")
            SiteListFixture::exec(path, {"CREATE TABLE Sites (URL TEXT PRIMARY KEY, OutFile TEXT, "
                                         "Append INTEGER, StripHTML INTEGER) WITHOUT ROWID",
                                         "INSERT INTO Sites VALUES ('http://a/', 'a.txt', 0, 0)"});
        // The view offers all four fields, so being a view is the one thing left to refuse it for.
        if (kind == "view")
            SiteListFixture::exec(path, {"CREATE TABLE T (URL TEXT, OutFile TEXT, Append INTEGER, "
                                         "StripHTML INTEGER)",
                                         "CREATE VIEW Sites AS SELECT * FROM T"});
        if (kind == "nofield")
            SiteListFixture::exec(path,
                                  {"CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER)"});
    }
    // Hidden entries are listed as well, so that any stray file left beside the database shows up,
    // whatever its name.
    const auto entries = [this] {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    // Taken after the bad file is in place and before the list touches it, so a difference later
    // can come from open() alone.
    const QStringList before = entries();
    const QByteArray bytesBefore = SiteListFixture::fileBytes(path);

    SiteList list;
    // For the missing file this also covers creation: SQLite makes a missing file by default, and
    // the comparison of entries below would show it.
    QVERIFY(!list.open(path, "Sites"));
    QVERIFY2(list.errorString().contains(expected), qPrintable(list.errorString()));
    // The message has to name the file as well as the reason.
    QVERIFY2(list.errorString().contains(path), qPrintable(list.errorString()));
    QVERIFY(list.cursor().atEnd());
    // Nothing created beside it, nothing changed in it.
    QCOMPARE(entries(), before);
    QCOMPARE(SiteListFixture::fileBytes(path), bytesBefore);
}

// Going from first() by next() until atEnd() must meet the three records once each, in the order
// they were inserted. The two ends differ: next() moves off the last record and leaves none
// current, while previous() on the first one stays where it is.
void TestSiteList::walksRecordsInStoredOrder()
{
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 1, 0},
                                       {"http://b/", "b.txt", 0, 1},
                                       {"http://c/", "c.txt", QVariant(), QVariant()}});
    SiteList list;
    QVERIFY2(list.open(dbPath(), "Sites"), qPrintable(list.errorString()));
    QStringList seen;
    for (list.cursor().first(); !list.cursor().atEnd(); list.cursor().next())
        seen << list.cursor().fieldValue("URL").toString() + "|" +
                    list.cursor().fieldValue("OutFile").toString();
    QCOMPARE(seen, QStringList({"http://a/|a.txt", "http://b/|b.txt", "http://c/|c.txt"}));
    QVERIFY(list.cursor().fieldValue("URL").isNull()); // past the end: no current record

    // The loop has left the cursor past the end, so last() also has to find its way back from
    // there.
    list.cursor().last();
    QCOMPARE(list.cursor().fieldValue("url").toString(),
             QString("http://c/")); // names as SQL compares
    list.cursor().previous();
    QCOMPARE(list.cursor().fieldValue("URL").toString(), QString("http://b/"));
    list.cursor().first();
    list.cursor().previous(); // stays on the first record
    QCOMPARE(list.cursor().currentRow(), 0);
}

void TestSiteList::yesNoValues_data()
{
    // The one value goes into both Append and StripHTML.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("-1 is Yes") << QVariant(-1) << QVariant(true);
    QTest::newRow("1 is Yes") << QVariant(1) << QVariant(true);
    QTest::newRow("7 is Yes") << QVariant(7) << QVariant(true);
    QTest::newRow("0 is No") << QVariant(0) << QVariant(false);
    // A missing value must stay apart from No, or a field left blank would look like one that was
    // answered.
    QTest::newRow("NULL is no value") << QVariant() << QVariant();
    QTest::newRow("text 'true' is Yes") << QVariant("true") << QVariant(true);
    QTest::newRow("text 'no' is No") << QVariant("no") << QVariant(false);
    // Cutting 0.5 down to a whole number would give 0 and so No; any number other than zero has to
    // count as Yes.
    QTest::newRow("REAL 0.5 is Yes") << QVariant(0.5) << QVariant(true);
    QTest::newRow("REAL 0.0 is No") << QVariant(0.0) << QVariant(false);
    QTest::newRow("BLOB '1' is Yes") << QVariant(QByteArray("1")) << QVariant(true);
}

void TestSiteList::yesNoValues()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    SiteListFixture::create(dbPath(), {{"u", "o", stored, stored}});
    SiteList list;
    QVERIFY(list.open(dbPath(), "Sites"));
    // Append is compared by value, StripHTML just for having a value or not.
    QCOMPARE(list.cursor().fieldValue("Append"), expected);
    QCOMPARE(list.cursor().fieldValue("StripHTML").isNull(), expected.isNull());
}

void TestSiteList::textFieldsFromOtherStorageClasses_data()
{
    QTest::addColumn<QString>("stored"); // an SQL literal, kept as it is by a column of no type
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("outFileBytes"); // the name the run writes
    QTest::newRow("INTEGER") << "42"
                             << "42" << QByteArray("42");
    // The text is the number's shortest form; the name is the list's own text of it.
    QTest::newRow("REAL") << "1e20"
                          << "1e+20" << QByteArray("1.0e+20");
    // The bytes are read as UTF-8, where c3 a9 is one character: the text has six characters and
    // the file name keeps all seven bytes.
    QTest::newRow("BLOB") << "X'62c3a92e747874'"
                          << "b\u00e9.txt" << QByteArray("b\xc3\xa9.txt");
    QTest::newRow("empty BLOB") << "X''"
                                << "" << QByteArray();
}

void TestSiteList::textFieldsFromOtherStorageClasses()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);
    QFETCH(QByteArray, outFileBytes);
    // With no type declared, a column has no affinity, so SQLite does not convert the literal on
    // the way in. The placeholder stands twice and arg() fills both, giving URL and OutFile the
    // same value.
    SiteListFixture::exec(dbPath(),
                          {"CREATE TABLE Sites (URL, OutFile, Append, StripHTML)",
                           QString("INSERT INTO Sites VALUES (%1, %1, 0, 0)").arg(stored)});
    SiteList list;
    QVERIFY2(list.open(dbPath(), "Sites"), qPrintable(list.errorString()));
    QCOMPARE(list.cursor().fieldValue("URL"), QVariant(text));
    QCOMPARE(list.cursor().fieldValue("OutFile"), QVariant(text));
    QCOMPARE(list.record(0).outFileName(), outFileBytes);
}

void TestSiteList::storesValuesWithTheirStorageClass_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored"); // as read back: QString for TEXT, qlonglong for INTEGER
    QTest::newRow("text as TEXT") << int(SiteRecord::Url) << QVariant("http://x/")
                                  << QVariant("http://x/");
    // QString("") is empty but not null, while QString() in the next row is null. The two must end
    // up as an empty TEXT and as NULL, so code between the model and the file may not test for
    // emptiness alone.
    QTest::newRow("empty text as TEXT, not NULL")
        << int(SiteRecord::OutFile) << QVariant(QString("")) << QVariant(QString(""));
    QTest::newRow("null string as NULL")
        << int(SiteRecord::Url) << QVariant(QString()) << QVariant();
    QTest::newRow("no value as NULL") << int(SiteRecord::OutFile) << QVariant() << QVariant();
    // Yes is written as 1, although other non-zero values, such as -1, are read as Yes too.
    QTest::newRow("Yes as INTEGER 1")
        << int(SiteRecord::Append) << QVariant(true) << QVariant(qlonglong(1));
    QTest::newRow("No as INTEGER 0")
        << int(SiteRecord::StripHtml) << QVariant(false) << QVariant(qlonglong(0));
}

void TestSiteList::storesValuesWithTheirStorageClass()
{
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 0, 1}});
    SiteList list;
    // The model is made while the list is still closed, so it has to take up the records when
    // open() loads them.
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    // Once as an edit of a record, once in a record added.
    QVERIFY2(model.setData(model.index(0, field), value), qPrintable(list.errorString()));
    // This copies record 0 after the edit, yet it has to be stored as a second row and not over
    // the row it came from, hence the two rows expected below.
    SiteRecord added = list.record(0);
    added.setFromStored(SiteRecord::Field(field),
                        SiteRecord::toStored(SiteRecord::Field(field), value));
    QVERIFY2(list.appendRecords({added}), qPrintable(list.errorString()));

    const QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 2);
    for (const Row& row : rows) {
        // The field number picks the value, so the order here must match the numbering of
        // SiteRecord's fields: for Append it takes row.append.
        const QVariant read =
            QVector<QVariant>{row.url, row.outFile, row.append, row.stripHtml}[field];
        QCOMPARE(read.isNull(), stored.isNull());
        if (!stored.isNull()) {
            // QVariant lets numbers of different types compare equal, so the type is checked by
            // itself before the value.
            QCOMPARE(read.typeId(), stored.typeId());
            QCOMPARE(read, stored);
        }
    }
}

// The first table really has no rowid; the other four carry similar words in harmless places and
// must open. A plain search for the text would get several of them wrong, either by refusing a
// good table or by missing the odd spacing.
void TestSiteList::withoutRowIdAsDeclared_data()
{
    // The primary key is there because SQLite rejects a WITHOUT ROWID table that lacks one.
    const QString fields = "URL TEXT PRIMARY KEY, OutFile TEXT, Append INTEGER, StripHTML INTEGER";
    QTest::addColumn<QString>("create");
    QTest::addColumn<bool>("refused");
    QTest::newRow("lower case, apart by a tab and a line end")
        << "CREATE TABLE Sites (" + fields + ") without\t\nrowid" << true;
    // The column starts with the two words in a row, so the match has to stop at the end of a
    // word.
    QTest::newRow("a column 'without' of a type 'rowidish'")
        << "CREATE TABLE Sites (" + fields + ", without rowidish)" << false;
    // Here the words appear as the tail of a longer name, so the match has to begin at the start
    // of a word too.
    QTest::newRow("a column 'notwithout' of a type 'rowid'")
        << "CREATE TABLE Sites (" + fields + ", notwithout rowid)" << false;
    QTest::newRow("the words run together")
        << "CREATE TABLE Sites (" + fields + ", withoutrowid INTEGER)" << false;
    // Inside a quoted default the words are data and say nothing about the table.
    QTest::newRow("the words in a column's default text")
        << "CREATE TABLE Sites (" + fields + ", Note TEXT DEFAULT 'without rowid')" << false;
}

void TestSiteList::withoutRowIdAsDeclared()
{
    QFETCH(QString, create);
    QFETCH(bool, refused);
    SiteListFixture::exec(dbPath(), {create});
    SiteList list;
    QCOMPARE(list.open(dbPath(), "Sites"), !refused);
    if (refused)
        QVERIFY2(list.errorString().contains("table Sites has no rowid"),
                 qPrintable(list.errorString()));
}

// A table without records is a good list, not an error: open() succeeds, no record is current,
// which currentRow() reports as -1, and first() finds nothing to move to.
void TestSiteList::emptyTable()
{
    SiteListFixture::create(dbPath(), {});
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    QVERIFY(list.cursor().atEnd());
    QCOMPARE(list.cursor().currentRow(), -1);
    list.cursor().first();
    QVERIFY(list.cursor().atEnd());
    QCOMPARE(model.rowCount(), 0);
}

void TestSiteList::editsReachTheFileAndSpareOtherColumns()
{
    // The -1 and the NULL are chosen to show needless rewriting: -1 already reads as Yes, and
    // would become 1 if the edit of Append were written out.
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", -1, QVariant()}},
                            {"Note TEXT DEFAULT 'keep me'"});
    // Moves Note away from its default. If an edit replaced the whole row instead of updating one
    // field, Note would fall back to 'keep me' and the check at the end would catch it.
    SiteListFixture::exec(dbPath(), {"UPDATE Sites SET Note = 'hand-written'"});
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    QVERIFY(model.setData(model.index(0, SiteRecord::Url), "http://changed/"));
    QVERIFY(model.setData(model.index(0, SiteRecord::StripHtml), true));
    // Writing Yes over -1 changes nothing stored.
    QVERIFY(model.setData(model.index(0, SiteRecord::Append), true));
    QCOMPARE(list.cursor().fieldValue("URL").toString(), QString("http://changed/"));

    const QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].url.toString(), QString("http://changed/"));
    QCOMPARE(rows[0].append.toInt(), -1);
    QCOMPARE(rows[0].stripHtml.toInt(), 1);
    QCOMPARE(rows[0].outFile.toString(), QString("a.txt"));

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
    db.setDatabaseName(dbPath());
    QVERIFY(db.open());
    QSqlQuery note("SELECT Note FROM Sites", db);
    QVERIFY(note.next());
    QCOMPARE(note.value(0).toString(), QString("hand-written"));
    // The query is finished, the connection closed and the handle dropped before the name is
    // removed, because removeDatabase() expects nothing to be using the connection any more.
    note.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("check");
}

void TestSiteList::outFileBytesSurviveAnEditOfAnotherField()
{
    // A name stored as bytes that are not UTF-8 is the file the run writes, before and after
    // the record is edited from this connection.
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 0, 0}});
    // The cast puts the bytes into a TEXT value unchanged. The byte ff cannot occur in UTF-8, so
    // going through QString and back would lose it and the name would point to another file.
    SiteListFixture::exec(dbPath(), {"UPDATE Sites SET OutFile = CAST(X'61ff2e747874' AS TEXT)"});
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    const QByteArray stored("a\xff.txt");
    QCOMPARE(list.record(0).outFileBytes, stored);
    // The edit touches URL alone; OutFile must not be written back from its decoded text, nor its
    // bytes lost from the record held in memory.
    QVERIFY(model.setData(model.index(0, SiteRecord::Url), "http://changed/"));
    QCOMPARE(list.record(0).outFileBytes, stored);
}

// The two rows agree in every field, so an UPDATE or DELETE that looked for its row by content
// would hit both. Editing the second and removing the first has to leave exactly one row, the
// edited one.
void TestSiteList::duplicateRowsAreEditedAlone()
{
    SiteListFixture::create(dbPath(), {{"same", "same", 0, 0}, {"same", "same", 0, 0}});
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    QVERIFY(model.setData(model.index(1, SiteRecord::OutFile), "second"));
    list.cursor().first();
    QVERIFY(list.removeCurrent());
    const QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].outFile.toString(), QString("second"));
}

void TestSiteList::newRecordReachesTheFileWithItsFirstStore()
{
    // A default on Append shows what the table fills in for the fields not given.
    SiteListFixture::exec(dbPath(), {"CREATE TABLE Sites (URL TEXT, OutFile TEXT, Append INTEGER "
                                     "DEFAULT -1, StripHTML INTEGER)",
                                     "INSERT INTO Sites VALUES ('http://a/', 'a.txt', 0, 0)"});
    SiteList list;
    SiteListModel model(list);
    WaitingEdits waiting(list);
    NewRecords added(list, waiting);
    QVERIFY(list.open(dbPath(), "Sites"));
    // Connected after open(), so the counts below start with the first addNew().
    QSignalSpy moved(&list.cursor(), &SiteCursor::currentRowChanged);
    added.addNew();
    // A new record is current without being one of the list's rows, so both conditions hold at
    // once and count() does not grow.
    QVERIFY(list.cursor().onNew() && list.cursor().atEnd());
    QCOMPARE(moved.count(), 1);
    // Append reads as no value too, despite its default of -1: the table fills that in when the
    // row is inserted, not before.
    for (const char* field : {"URL", "OutFile", "Append", "StripHTML"})
        QVERIFY2(list.cursor().fieldValue(field).isNull(), field);
    QCOMPARE(list.count(), 1);
    QCOMPARE(SiteListFixture::read(dbPath()).size(), 1); // nothing written
    // The key names an unsaved record, so that it can still be stored after the cursor has gone on
    // to another. A key of 0 means that no new record is current.
    const qint64 left = added.newKey();
    added.addNew(); // another: the one before is left
    QCOMPARE(moved.count(), 2);
    QVERIFY(added.newKey() != left && added.newKey() != 0);

    // Another program's change: the new record stays current across the reload.
    SiteListFixture::exec(dbPath(), {"INSERT INTO Sites VALUES ('http://b/', 'b.txt', 0, 0)"});
    QVERIFY(list.refreshIfChanged());
    QVERIFY(list.cursor().onNew());
    QCOMPARE(list.count(), 2);

    // The one left, stored late, goes to the end and leaves the cursor where it is.
    SiteRecord wanted;
    wanted.outFile = "left.txt";
    QCOMPARE(added.storeNew(left, wanted), SiteList::StoreResult::Stored);
    QVERIFY(list.cursor().onNew());
    wanted = SiteRecord();
    wanted.url = "http://new/";
    qint64 rowId = 0;
    // This stores the record the cursor is on, so unlike the one before it moves the cursor: to
    // row 3, the place of the stored record, and newKey() goes back to 0.
    QCOMPARE(added.storeNew(added.newKey(), wanted, &rowId), SiteList::StoreResult::Stored);
    QCOMPARE(list.cursor().currentRow(), 3);
    QCOMPARE(list.record(3).rowId, rowId);
    QCOMPARE(added.newKey(), 0);
    QCOMPARE(list.cursor().fieldValue("URL").toString(), QString("http://new/"));
    QVERIFY(list.cursor().fieldValue("OutFile").isNull());
    QCOMPARE(list.cursor().fieldValue("Append"), QVariant(true)); // the table's default
    QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[2].outFile.toString(), QString("left.txt"));
    QCOMPARE(rows[3].url.toString(), QString("http://new/"));
    QCOMPARE(rows[3].append.toInt(), -1);
    QCOMPARE(model.rowCount(), 4);

    // Stored, it is a record like any other.
    QVERIFY(model.setData(model.index(3, SiteRecord::OutFile), "new.txt"));
    rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[3].outFile.toString(), QString("new.txt"));
    // After the removal the cursor is past the end as in any list, and not back on a new record.
    QVERIFY(list.removeCurrent());
    QVERIFY(list.cursor().atEnd() && !list.cursor().onNew());
    QCOMPARE(SiteListFixture::read(dbPath()).size(), 3);
}

void TestSiteList::removeWithNoCurrentRecordDoesNothing()
{
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 0, 0}});
    SiteList list;
    QVERIFY(list.open(dbPath(), "Sites"));
    list.cursor().next();
    QVERIFY(list.cursor().atEnd());
    // Having nothing to remove counts as success, so callers need no check of their own; the file
    // keeps its one row.
    QVERIFY(list.removeCurrent());
    QCOMPARE(SiteListFixture::read(dbPath()).size(), 1);
}

void TestSiteList::removeRecordKeepsTheCursorOnItsRecord_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("currentUrlAfter"); // empty: none current
    QTest::newRow("before the current record") << 2 << 0 << "http://c/";
    QTest::newRow("after the current record") << 0 << 1 << "http://a/";
    QTest::newRow("the current record") << 1 << 1 << "";
    QTest::newRow("with none current") << -1 << 2 << "";
}

void TestSiteList::removeRecordKeepsTheCursorOnItsRecord()
{
    QFETCH(int, current);
    QFETCH(int, removed);
    QFETCH(QString, currentUrlAfter);
    SiteListFixture::create(
        dbPath(),
        {{"http://a/", "a.txt", 0, 0}, {"http://b/", "b.txt", 0, 0}, {"http://c/", "c.txt", 0, 0}});
    SiteList list;
    QVERIFY(list.open(dbPath(), "Sites"));
    list.cursor().setCurrentRow(current);
    // Read before the removal, since afterwards the same row number means the next record or none
    // at all.
    const QString gone = list.record(removed).url.value_or(QString());
    QVERIFY(list.removeRecord(removed));
    QCOMPARE(list.cursor().fieldValue("URL").toString(), currentUrlAfter);
    QCOMPARE(list.cursor().atEnd(), currentUrlAfter.isEmpty());
    QCOMPARE(list.count(), 2);
    const QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows.size(), 2);
    for (const Row& row : rows)
        QVERIFY(row.url.toString() != gone);
}

void TestSiteList::readOnlyFileStillOpens()
{
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 0, 0}});
    // Takes write permission from the owner as well, so open() has to manage without it; the bytes
    // are compared afterwards to show that opening changed nothing.
    QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = SiteListFixture::fileBytes(dbPath());
    SiteList list;
    QVERIFY2(list.open(dbPath(), "Sites"), qPrintable(list.errorString()));
    QCOMPARE(list.cursor().fieldValue("URL").toString(), QString("http://a/"));
    QCOMPARE(SiteListFixture::fileBytes(dbPath()), before);
}

void TestSiteList::waitsForAnotherWritersLock()
{
    SiteListFixture::create(dbPath(), {{"http://a/", "a.txt", 0, 0}});
    // Another program holds a write lock for a moment, as a spreadsheet or editor might.
    std::promise<void> locked;
    // A QSqlDatabase connection belongs to the thread that made it, so this one is added, used and
    // removed in here. The inner block ends the query and the handle before removeDatabase() is
    // called.
    std::thread other([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
            db.setDatabaseName(dbPath());
            db.open();
            QSqlQuery query(db);
            // An exclusive transaction keeps readers out as well as writers, so even loading the
            // records has to wait.
            query.exec("BEGIN EXCLUSIVE");
            // Signalled once the lock has been requested, so that open() on the main thread meets
            // it and has to sit out what is left of the 700 milliseconds.
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            query.exec("COMMIT");
            db.close();
        }
        QSqlDatabase::removeDatabase("other");
    });
    locked.get_future().wait();
    SiteList list;
    const bool opened = list.open(dbPath(), "Sites");
    // Joined before anything is checked: a failing QVERIFY2 returns from the function, and
    // destroying a thread that is still joinable ends the whole program.
    other.join();
    QVERIFY2(opened, qPrintable(list.errorString()));
    QCOMPARE(list.count(), 1);
}

void TestSiteList::pathWithUriCharacters()
{
    // In an SQLite URI, ? starts the query, # the fragment and % an escape. If the path were put
    // into a URI as it stands, a different file would be looked for.
    const QString dir = m_dir->filePath("odd ?#% name");
    QVERIFY(QDir().mkdir(dir));
    const QString path = dir + "/pagelark.mdb";
    SiteListFixture::create(path, {{"http://a/", "a.txt", 0, 0}});
    SiteList list;
    QVERIFY2(list.open(path, "Sites"), qPrintable(list.errorString()));
    QCOMPARE(list.count(), 1);
    // The same folder with a file that is not there: open() has to fail without creating it.
    SiteList missing;
    QVERIFY(!missing.open(dir + "/none.mdb", "Sites"));
    QVERIFY(!QFile::exists(dir + "/none.mdb"));
}

void TestSiteList::oddFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("'?' and '#'") << "a?b#c.mdb";
    QTest::newRow("begins with file:") << "file:list.mdb";
    // Read as a URI, this would open a database in memory and leave nothing on disk.
    QTest::newRow("begins with file: and holds a query") << "file:list.mdb?mode=memory";
    // Decoded as escapes, the name would turn into "list A.mdb".
    QTest::newRow("percent escapes") << "list%20%41.mdb";
}

void TestSiteList::oddFileNames()
{
    // The very file named, by a name relative to the current folder, is made and then opened.
    QFETCH(QString, name);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The current folder belongs to the whole process, so it is set back however the test ends,
    // including an early return from a failed check.
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QString error;
    QVERIFY2(SiteList::createFile(name, &error), qPrintable(error));
    // One entry with exactly this name shows that no part of it was cut off or decoded and that
    // nothing was left beside it.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{name});
    SiteList list;
    QVERIFY2(list.open(name, "Sites"), qPrintable(list.errorString()));
    SiteRecord record;
    record.url = "http://a/";
    QVERIFY2(list.appendRecords({record}), qPrintable(list.errorString()));
    // Read through the full path, which does not begin with "file:", so the check does not rest on
    // how the relative name is handled.
    QCOMPARE(SiteListFixture::read(m_dir->filePath(name)).size(), 1);
}

// A column of this name hides SQLite's own rowid under that word, though not under its other names
// such as _rowid_. Both rows hold 'same' in the column, so using it as the identity could not tell
// them apart.
void TestSiteList::columnNamedRowidIsNotTheIdentity()
{
    // A hand-made table may call a column rowid; records are still told apart by the real one.
    SiteListFixture::exec(dbPath(), {"CREATE TABLE Sites (rowid TEXT, URL TEXT, OutFile TEXT, "
                                     "Append INTEGER, StripHTML INTEGER)",
                                     "INSERT INTO Sites VALUES ('same', 'http://a/', 'a', 0, 0)",
                                     "INSERT INTO Sites VALUES ('same', 'http://b/', 'b', 0, 0)"});
    SiteList list;
    SiteListModel model(list);
    QVERIFY2(list.open(dbPath(), "Sites"), qPrintable(list.errorString()));
    QVERIFY(model.setData(model.index(1, SiteRecord::OutFile), "edited"));
    const QVector<Row> rows = SiteListFixture::read(dbPath());
    QCOMPARE(rows[0].outFile.toString(), QString("a"));
    QCOMPARE(rows[1].outFile.toString(), QString("edited"));
}

void TestSiteList::refreshIfChanged_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("elsewhere");
    QTest::addColumn<bool>("reloaded");
    QTest::addColumn<QString>("currentAfter"); // empty: no record current
    QTest::addColumn<bool>("currentGone");
    QTest::newRow("unchanged file: no reload")
        << 1 << QStringList() << false << "http://b/" << false;
    QTest::newRow("own write is no outside change")
        << 1 << QStringList{"own"} << false << "http://b/" << false;
    QTest::newRow("record before the current one deleted: current kept by rowid")
        << 1 << QStringList{"DELETE FROM Sites WHERE rowid = 1"} << true << "http://b/" << false;
    QTest::newRow("current record updated")
        << 1 << QStringList{"UPDATE Sites SET URL = 'http://B/' WHERE rowid = 2"} << true
        << "http://B/" << false;
    // Unlike removal through the list itself, a deletion from outside moves the cursor on to the
    // next record, and currentGone reports that the current one was lost.
    QTest::newRow("current record deleted: its follower is current")
        << 1 << QStringList{"DELETE FROM Sites WHERE rowid = 2"} << true << "http://c/" << true;
    QTest::newRow("last record deleted: past the end")
        << 2 << QStringList{"DELETE FROM Sites WHERE rowid = 3"} << true << "" << true;
    QTest::newRow("past the end stays past the end")
        << -1 << QStringList{"INSERT INTO Sites VALUES ('http://d/', 'd', 0, 0)"} << true << ""
        << false;
}

void TestSiteList::refreshIfChanged()
{
    QFETCH(int, start);
    QFETCH(QStringList, elsewhere);
    QFETCH(bool, reloaded);
    QFETCH(QString, currentAfter);
    QFETCH(bool, currentGone);
    SiteListFixture::create(
        dbPath(), {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}, {"http://c/", "c", 0, 0}});
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    list.cursor().setCurrentRow(start);
    // "own" is a marker, not SQL: the list makes the edit itself, and the list of statements is
    // emptied so that nothing is run from outside.
    if (elsewhere == QStringList{"own"}) {
        QVERIFY(model.setData(model.index(0, SiteRecord::OutFile), "own"));
        elsewhere.clear();
    }
    SiteListFixture::exec(dbPath(), elsewhere);
    // The spies are set up after the edits, so they count what refreshIfChanged() causes and
    // nothing earlier.
    QSignalSpy resets(&model, &SiteListModel::modelReset);
    QSignalSpy changed(&list, &SiteList::changedElsewhere);
    QCOMPARE(list.refreshIfChanged(), reloaded);
    QCOMPARE(resets.count(), reloaded ? 1 : 0);
    QCOMPARE(changed.count(), reloaded ? 1 : 0);
    // The signal is looked into only after a reload, as there is no first entry otherwise; its
    // argument tells whether the current record was lost.
    if (reloaded)
        QCOMPARE(changed[0][0].toBool(), currentGone);
    QCOMPARE(list.cursor().fieldValue("URL").toString(), currentAfter);
    QCOMPARE(list.count(), SiteListFixture::read(dbPath()).size());
    QVERIFY(!list.refreshIfChanged()); // once seen, a change is not seen again
    // Every look asks afresh, and leaves the file free for the next writer.
    SiteListFixture::exec(dbPath(), {"INSERT INTO Sites VALUES ('http://e/', 'e', 0, 0)"});
    QVERIFY(list.refreshIfChanged());
    QCOMPARE(list.count(), SiteListFixture::read(dbPath()).size());
}

// A store carries the record as it was read along with the one wanted, and goes through only if
// the file still holds the former. In the second case the edit concerns URL and the outside change
// OutFile, and still nothing is written.
void TestSiteList::storesOnlyOverTheRecordAsRead_data()
{
    QTest::addColumn<QString>("elsewhere");
    QTest::addColumn<int>("expected"); // SiteList::StoreResult
    QTest::addColumn<QString>("urlAfter");
    QTest::newRow("unchanged: stored") << "" << int(SiteList::StoreResult::Stored) << "http://new/";
    QTest::newRow("another field changed: nothing stored")
        << "UPDATE Sites SET OutFile = 'other' WHERE rowid = 2"
        << int(SiteList::StoreResult::Changed) << "http://b/";
    QTest::newRow("deleted: nothing stored")
        << "DELETE FROM Sites WHERE rowid = 2" << int(SiteList::StoreResult::Removed) << "";
    // The rowid exists again but belongs to another record, so finding the rowid is not enough:
    // the content has to match as well.
    QTest::newRow("deleted and its rowid reused: nothing stored")
        << "DELETE FROM Sites WHERE rowid = 2; INSERT INTO Sites (rowid, URL, OutFile) VALUES "
           "(2, 'http://x/', 'b')"
        << int(SiteList::StoreResult::Changed) << "http://x/";
    QTest::newRow("locked: nothing stored")
        << "lock" << int(SiteList::StoreResult::Locked) << "http://b/";
}

void TestSiteList::storesOnlyOverTheRecordAsRead()
{
    QFETCH(QString, elsewhere);
    QFETCH(int, expected);
    QFETCH(QString, urlAfter);
    SiteListFixture::create(dbPath(), {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}});
    SiteList list;
    QVERIFY(list.open(dbPath(), "Sites"));
    // Shortens the wait for a lock to 50 milliseconds, so that the locked case gives up quickly
    // while the other connection still holds on.
    list.setBusyTimeout(50);
    const SiteRecord shown = list.record(1);
    SiteRecord wanted = shown;
    wanted.url = "http://new/";

    int result = -1;
    {
        OtherProgram other(dbPath());
        // "lock" is a marker for an open exclusive transaction; anything else is SQL, cut at "; "
        // so that each statement gets its own exec(). For the unchanged case the string is empty
        // and nothing runs.
        if (elsewhere == "lock")
            other.exec("BEGIN EXCLUSIVE");
        else
            for (const QString& sql : elsewhere.split("; ", Qt::SkipEmptyParts))
                other.exec(sql);
        result = int(list.store(shown, wanted));
        // The lock is given up before the file is read below, which would otherwise be kept out as
        // well.
        if (elsewhere == "lock")
            other.exec("COMMIT");
    }

    QCOMPARE(result, expected);
    const QVector<Row> rows = SiteListFixture::read(dbPath());
    // value(1) gives an empty Row when just one is left, which matches the empty URL expected
    // after the deletion.
    QCOMPARE(rows.value(1).url.toString(), urlAfter);
    QCOMPARE(rows[0].url.toString(), QString("http://a/")); // never another record
    // What the list holds afterwards is what the file holds.
    QCOMPARE(list.count(), rows.size());
    const int row = list.rowOf(2);
    QCOMPARE(row < 0 ? QString() : list.record(row).url.value_or(QString()),
             expected == int(SiteList::StoreResult::Locked) ? QString("http://b/") : urlAfter);
}

void TestSiteList::followsItsNameToAnotherFile_data()
{
    QTest::addColumn<QString>("how"); // what becomes of the list's name while it is open
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("currentAfter"); // the current record's URL once it has looked
    QTest::addColumn<QString>("error");        // errorString() afterwards contains it
    QTest::newRow("another list renamed over it: reopened, current kept by rowid")
        << "rename list" << true << "http://new-b/"
        << "";
    // Both names already lead to one file, and POSIX rename() then does nothing and reports
    // success. The name still leads to the file that is open, so this must not count as a
    // replacement.
    QTest::newRow("the same file under another name renamed over it: no other file")
        << "rename hard link" << false << "http://b/"
        << "";
    QTest::newRow("written in place: no other file") << "update" << false << "http://b/"
                                                     << "";
    // On Unix an open file lives on after its name is gone, so the list keeps its records, and
    // with nothing under the name there is no file to change over to.
    QTest::newRow("the name removed: kept as it is") << "remove" << false << "http://b/"
                                                     << "";
    // The replacement is noticed but cannot be used: the list stays with the old file's records
    // and gives the reason in errorString().
    QTest::newRow("a file that is no list renamed over it: kept as it is")
        << "rename text" << true << "http://b/"
        << "is not an SQLite database";
}

void TestSiteList::followsItsNameToAnotherFile()
{
    QFETCH(QString, how);
    QFETCH(bool, replaced);
    QFETCH(QString, currentAfter);
    QFETCH(QString, error);
    SiteListFixture::create(dbPath(), {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}});
    const QString other = m_dir->filePath("other.mdb");
    if (how == "rename list")
        SiteListFixture::create(other, {{"http://new-a/", "a", 0, 0},
                                        {"http://new-b/", "b", 0, 0},
                                        {"http://new-c/", "c", 0, 0}});
    else if (how == "rename text")
        SiteListFixture::writeFile(other, "a list being copied\n");
    else if (how == "rename hard link")
        QCOMPARE(::link(qPrintable(dbPath()), qPrintable(other)), 0);
    SiteList list;
    SiteListModel model(list);
    QVERIFY(list.open(dbPath(), "Sites"));
    list.cursor().setCurrentRow(1);
    // rename() puts the other file under the name in one step, while the connection that is open
    // goes on with the old file. Without looking at the name, the list would not learn of the
    // change.
    if (how.startsWith("rename"))
        QCOMPARE(::rename(qPrintable(other), qPrintable(dbPath())), 0);
    else if (how == "update")
        SiteListFixture::exec(dbPath(), {"UPDATE Sites SET OutFile = 'x' WHERE rowid = 1"});
    else if (how == "remove")
        QVERIFY(QFile::remove(dbPath()));

    QCOMPARE(list.replacedOnDisk(), replaced);
    QSignalSpy resets(&model, &SiteListModel::modelReset);
    QSignalSpy reopened(&list, &SiteList::reopened);
    // Being replaced is not enough; the new file must open as a list too. Just then the signals
    // are sent and the count goes from 2 to 3.
    const bool reopens = replaced && error.isEmpty();
    QCOMPARE(list.reopenIfReplaced(), reopens);
    QCOMPARE(reopened.count(), reopens ? 1 : 0);
    QCOMPARE(resets.count(), reopens ? 1 : 0);
    QCOMPARE(list.cursor().fieldValue("URL").toString(), currentAfter);
    QCOMPARE(list.count(), reopens ? 3 : 2);
    QVERIFY2(list.errorString().contains(error), qPrintable(list.errorString()));
    if (!reopens)
        return;
    // The new file is the list's from now on: no other file any more, and its changes are seen.
    QVERIFY(!list.replacedOnDisk());
    // Changes the new file, so a list that still watched the old one would see nothing and keep 3
    // records.
    SiteListFixture::exec(dbPath(), {"DELETE FROM Sites WHERE rowid = 3"});
    QVERIFY(list.refreshIfChanged());
    QCOMPARE(list.count(), 2);
}

void TestSiteList::storeIntoAFileThatTookTheName_data()
{
    QTest::addColumn<bool>("follows");
    QTest::addColumn<QString>("newRecord2"); // record 2 of the file renamed over the list
    QTest::addColumn<int>("expected");       // SiteList::StoreResult
    QTest::addColumn<QString>("urlAfter");   // record 2 of the file under the name afterwards
    // The new file holds an identical record 2, so the comparison with the record as read succeeds
    // there and the typed URL goes into the new file.
    QTest::newRow("followed, the record as it was: stored there")
        << true << "http://b/" << int(SiteList::StoreResult::Stored) << "http://typed/";
    QTest::newRow("followed, the record otherwise: nothing stored")
        << true << "http://other/" << int(SiteList::StoreResult::Changed) << "http://other/";
    QTest::newRow("followed, no such record: nothing stored")
        << true << "" << int(SiteList::StoreResult::Removed) << "";
    // The record would match here as well, yet nothing is written to either file: the result
    // Replaced tells the caller that the store has to wait.
    QTest::newRow("not followed (a run reads the list): it waits, nothing stored")
        << false << "http://b/" << int(SiteList::StoreResult::Replaced) << "http://b/";
}

void TestSiteList::storeIntoAFileThatTookTheName()
{
    QFETCH(bool, follows);
    QFETCH(QString, newRecord2);
    QFETCH(int, expected);
    QFETCH(QString, urlAfter);
    SiteListFixture::create(dbPath(), {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}});
    const QString other = m_dir->filePath("other.mdb");
    QVector<Row> rows{{"http://a/", "a", 0, 0}};
    // With no second row, rowid 2 does not exist in the new file, which is the case that expects
    // Removed.
    if (!newRecord2.isEmpty())
        rows.append({newRecord2, "b", 0, 0});
    SiteListFixture::create(other, rows);
    // The file first opened, as it stays under another name.
    const QString old = m_dir->filePath("old.mdb");
    // The second name keeps the old file within reach after the rename, so that it can be read at
    // the end to show that the store did not go there.
    QCOMPARE(::link(qPrintable(dbPath()), qPrintable(old)), 0);
    SiteList list;
    QVERIFY(list.open(dbPath(), "Sites"));
    list.setFollowsReplacement(follows);
    const SiteRecord shown = list.record(1);
    SiteRecord wanted = shown;
    wanted.url = "http://typed/";
    // The file is swapped after the record was read, with no look at the disk in between, so
    // store() itself has to notice it.
    QCOMPARE(::rename(qPrintable(other), qPrintable(dbPath())), 0);

    QCOMPARE(int(list.store(shown, wanted)), expected);
    const QVector<Row> after = SiteListFixture::read(dbPath());
    QCOMPARE(after.value(1).url.toString(), urlAfter);
    // Nothing reaches the file that lost the name.
    QCOMPARE(SiteListFixture::read(old).value(1).url.toString(), QString("http://b/"));
    // The list holds what the file it has open holds.
    QCOMPARE(list.count(), follows ? after.size() : 2);
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The .moc file has to
// be included after the class because Q_OBJECT is used in a .cpp file here, and its generated code
// needs the full declaration.
QTEST_GUILESS_MAIN(TestSiteList)
#include "tst_sitelist.moc"
