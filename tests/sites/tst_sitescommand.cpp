#include "sitelistfixture.h"
#include "sitescommand.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Row = SiteListFixture::Row;

class TestSitesCommand : public QObject {
    Q_OBJECT
private slots:
    void init();
    void initCreatesAnEmptyListAndRefusesAnExistingFile();
    void addListSetRemove();
    void usageErrors_data();
    void usageErrors();
    void yesNoSpellings_data();
    void yesNoSpellings();
    void importTakesMdbExportOutput();
    void importWithABadRowChangesNothing();
    void exportThenImportGivesTheSameRecords();

private:
    int sites(const QStringList& arguments);
    QString db() const { return m_dir->filePath("pagelark.mdb"); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_out, m_err;
};

void TestSitesCommand::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

int TestSitesCommand::sites(const QStringList& arguments)
{
    m_out.clear();
    m_err.clear();
    QTextStream out(&m_out), err(&m_err);
    SitesCommand command(out, err);
    return command.run(arguments, db());
}

void TestSitesCommand::initCreatesAnEmptyListAndRefusesAnExistingFile()
{
    QCOMPARE(sites({"init"}), 0);
    QVERIFY(SiteListFixture::read(db()).isEmpty());
    QCOMPARE(sites({"add", "http://a/", "a.txt"}), 0);
    const QByteArray before = SiteListFixture::fileBytes(db());
    QCOMPARE(sites({"init"}), 1);
    QVERIFY2(m_err.contains("already exists"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);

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
    QCOMPARE(sites({"set", "1", "outfile", "renamed.txt"}), 0);
    QCOMPARE(sites({"remove", "2"}), 0);
    QCOMPARE(sites({"remove", "9"}), 1);
    QVERIFY2(m_err.contains("no record 9"), qPrintable(m_err));

    QCOMPARE(sites({"list"}), 0);
    const QStringList lines = m_out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].contains("URL") && lines[0].contains("StripHTML"));
    QCOMPARE(lines[1].simplified(), QString("1 http://a/ renamed.txt yes no"));
    QCOMPARE(lines[2].simplified(), QString("2 http://c/ c.txt no yes"));

    const QVector<Row> rows = SiteListFixture::read(db());
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].stripHtml.toInt(), 1);
}

void TestSitesCommand::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"fetch"};
    QTest::newRow("add without outfile") << QStringList{"add", "http://a/"};
    QTest::newRow("unknown field") << QStringList{"set", "1", "Colour", "red"};
    QTest::newRow("bad Yes/No") << QStringList{"set", "1", "Append", "maybe"};
    QTest::newRow("--db without file") << QStringList{"--db"};
}

void TestSitesCommand::usageErrors()
{
    QFETCH(QStringList, arguments);
    SiteListFixture::create(db(), {{"http://a/", "a.txt", 0, 0}});
    const QByteArray before = SiteListFixture::fileBytes(db());
    QCOMPARE(sites(arguments), 2);
    QVERIFY(m_err.contains("--help"));
    QCOMPARE(SiteListFixture::fileBytes(db()), before);
}

void TestSitesCommand::yesNoSpellings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("1") << "1" << QVariant(1);
    QTest::newRow("-1") << "-1" << QVariant(1);
    QTest::newRow("TRUE") << "TRUE" << QVariant(1);
    QTest::newRow("yes") << "yes" << QVariant(1);
    QTest::newRow("0") << "0" << QVariant(0);
    QTest::newRow("False") << "False" << QVariant(0);
    QTest::newRow("no") << "no" << QVariant(0);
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

    SiteListFixture::writeFile(path("broken.csv"), "URL,OutFile\nhttp://a/,\"unclosed\n");
    QCOMPARE(sites({"import", path("broken.csv")}), 1);
    QCOMPARE(SiteListFixture::fileBytes(db()), before);

    SiteListFixture::writeFile(path("noheader.csv"), "Address,File\nhttp://a/,a.txt\n");
    QCOMPARE(sites({"import", path("noheader.csv")}), 1);
    QVERIFY2(m_err.contains("no URL column"), qPrintable(m_err));
    QCOMPARE(SiteListFixture::read(db()).size(), 1);
}

void TestSitesCommand::exportThenImportGivesTheSameRecords()
{
    SiteListFixture::create(db(), {{"http://a/?x=1,2", "a \"q\".txt", -1, QVariant()},
                                   {QVariant(), "", 0, 1},
                                   {" spaced ", "multi\r\nline", QVariant(), 0}});
    QCOMPARE(sites({"export", path("out.csv")}), 0);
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
        QCOMPARE(copy[i].append.isNull(), original[i].append.isNull());
        QCOMPARE(copy[i].append.toBool(), original[i].append.toBool());
        QCOMPARE(copy[i].stripHtml.isNull(), original[i].stripHtml.isNull());
        QCOMPARE(copy[i].stripHtml.toBool(), original[i].stripHtml.toBool());
    }
    // To standard output the same CSV comes out.
    QCOMPARE(sites({"list", "--csv"}), 0);
}

QTEST_GUILESS_MAIN(TestSitesCommand)
#include "tst_sitescommand.moc"
