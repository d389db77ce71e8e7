#include "startup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void quietSwitch_data();
    void quietSwitch();
    void centring_data();
    void centring();
    void programDirectory();
    void siteListPathAlwaysInsertsTheSeparator();
};

void TestStartup::quietSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("/Q") << QStringList{"pagelark", "/Q"} << true;
    QTest::newRow("/q") << QStringList{"pagelark", "/q"} << true;
    QTest::newRow("no argument") << QStringList{"pagelark"} << false;
    QTest::newRow("switch then another") << QStringList{"pagelark", "/Q", "x"} << false;
    QTest::newRow("another then switch") << QStringList{"pagelark", "x", "/Q"} << false;
    QTest::newRow("hyphen for slash") << QStringList{"pagelark", "-Q"} << false;
    QTest::newRow("longer word") << QStringList{"pagelark", "/Quiet"} << false;
    QTest::newRow("letter alone") << QStringList{"pagelark", "Q"} << false;
    QTest::newRow("blank around") << QStringList{"pagelark", " /Q"} << false;
    QTest::newRow("empty argument then switch") << QStringList{"pagelark", "", "/Q"} << false;
}

void TestStartup::quietSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, quiet);
    QCOMPARE(Startup::isQuietSwitch(Startup::argumentText(arguments)), quiet);
}

void TestStartup::centring_data()
{
    QTest::addColumn<QSizeF>("screen");
    QTest::addColumn<QSizeF>("window");
    QTest::addColumn<QPointF>("topLeft");
    QTest::newRow("fits") << QSizeF(800, 600) << QSizeF(362, 240) << QPointF(219, 180);
    QTest::newRow("halves kept") << QSizeF(801, 601) << QSizeF(362, 240) << QPointF(219.5, 180.5);
    QTest::newRow("larger than the screen") << QSizeF(300, 200) << QSizeF(362, 240)
                                            << QPointF(-31, -20);
}

void TestStartup::centring()
{
    QFETCH(QSizeF, screen);
    QFETCH(QSizeF, window);
    QFETCH(QPointF, topLeft);
    QCOMPARE(Startup::centredTopLeft(screen, window), topLeft);
}

void TestStartup::programDirectory()
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin"), lists = dir.filePath("lists");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(lists));
    QFile program(bin + "/pagelark");
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QFile::link(bin + "/pagelark", lists + "/pagelark"));

    QCOMPARE(Startup::programDirectory(bin + "/pagelark", ""), bin);
    // Started through a link: the link's folder, where that link's own list lies.
    QCOMPARE(Startup::programDirectory(lists + "/pagelark", ""), lists);
    QCOMPARE(Startup::programDirectory("./pagelark", ""), QString("."));
    // A bare name is found on PATH, skipping folders that do not hold it.
    QCOMPARE(Startup::programDirectory("pagelark", dir.path() + ":" + lists + ":" + bin), lists);
    QCOMPARE(Startup::programDirectory("pagelark", dir.path()), QString());
}

void TestStartup::siteListPathAlwaysInsertsTheSeparator()
{
    QCOMPARE(Startup::siteListPath("/home/user/lists"), QString("/home/user/lists/pagelark.mdb"));
    QCOMPARE(Startup::siteListPath("/"), QString("//pagelark.mdb"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
