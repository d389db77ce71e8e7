#include "startup.h"

#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void quietSwitch_data();
    void quietSwitch();
    void centring_data();
    void centring();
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
    QTest::newRow("larger than the screen")
        << QSizeF(300, 200) << QSizeF(362, 240) << QPointF(-31, -20);
}

void TestStartup::centring()
{
    QFETCH(QSizeF, screen);
    QFETCH(QSizeF, window);
    QFETCH(QPointF, topLeft);
    QCOMPARE(Startup::centredTopLeft(screen, window), topLeft);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
