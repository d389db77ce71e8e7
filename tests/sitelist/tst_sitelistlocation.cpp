/*
 * Checks how the program's own folder is worked out from the name it was started with and from a
 * search path, using real files and a link in a temporary folder, and how the list's path is made
 * from a folder.
 */
#include "sitelistlocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSiteListLocation : public QObject {
    Q_OBJECT
private slots:
    void programDirectory();
    void siteListPathAlwaysInsertsTheSeparator();
};

void TestSiteListLocation::programDirectory()
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin"), lists = dir.filePath("lists");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(lists));
    QFile program(bin + "/pagelark");
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QFile::link(bin + "/pagelark", lists + "/pagelark"));

    QCOMPARE(SiteListLocation::programDirectory(bin + "/pagelark", ""), bin);
    // Started through a link: the link's folder, where that link's own list lies.
    QCOMPARE(SiteListLocation::programDirectory(lists + "/pagelark", ""), lists);
    // A name with a slash in it needs no search path, and its folder comes back as given, not made
    // absolute.
    QCOMPARE(SiteListLocation::programDirectory("./pagelark", ""), QString("."));
    // A bare name is found on PATH, skipping folders that do not hold it.
    QCOMPARE(SiteListLocation::programDirectory("pagelark", dir.path() + ":" + lists + ":" + bin),
             lists);
    // Held by no folder of the path: the answer is empty, not the current folder.
    QCOMPARE(SiteListLocation::programDirectory("pagelark", dir.path()), QString());
}

void TestSiteListLocation::siteListPathAlwaysInsertsTheSeparator()
{
    QCOMPARE(SiteListLocation::siteListPath("/home/user/lists"),
             QString("/home/user/lists/pagelark.mdb"));
    // The slash is added even after one that is already there.
    QCOMPARE(SiteListLocation::siteListPath("/"), QString("//pagelark.mdb"));
}

QTEST_GUILESS_MAIN(TestSiteListLocation)
#include "tst_sitelistlocation.moc"
