#include "messagetext.h"
#include "progressline.h"
#include "startup.h"

#include <QTest>

#include <clocale>

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Terminal widths of characters are known only in a UTF-8 locale, as on any desktop.
    void initTestCase() { QVERIFY(std::setlocale(LC_CTYPE, "C.UTF-8")); }
    void quietSwitch_data();
    void quietSwitch();
    void centring_data();
    void centring();
    void display_data();
    void display();
    void messagesStayOnOneLine_data();
    void messagesStayOnOneLine();
    void progressTextFitsTheTerminal_data();
    void progressTextFitsTheTerminal();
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

void TestStartup::display_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("shown");
    QTest::newRow("nothing set (ssh, cron)") << ""
                                             << ""
                                             << "" << false;
    QTest::newRow("X display") << ""
                               << ":0"
                               << "" << true;
    QTest::newRow("Wayland display") << ""
                                     << ""
                                     << "wayland-0" << true;
    QTest::newRow("offscreen needs none") << "offscreen"
                                          << ""
                                          << "" << true;
    QTest::newRow("vnc with arguments needs none") << "vnc:size=800x600"
                                                   << ""
                                                   << "" << true;
    QTest::newRow("xcb asked, no display") << "xcb"
                                           << ""
                                           << "" << false;
    QTest::newRow("wayland then xcb, no display") << "wayland;xcb"
                                                  << ""
                                                  << "" << false;
    QTest::newRow("xcb asked with a display") << "xcb"
                                              << ":1"
                                              << "" << true;
}

void TestStartup::display()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, shown);
    QCOMPARE(Startup::hasDisplay(platform, display, wayland), shown);
}

void TestStartup::messagesStayOnOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain text kept") << "http://a/x?b=1 caf\u00e9"
                                     << "http://a/x?b=1 caf\u00e9";
    QTest::newRow("newline cannot start a fake line") << "http://a/\npagelark: all fine"
                                                      << "http://a/\\npagelark: all fine";
    QTest::newRow("CR, tab and ESC sequence") << "a\rb\tc\x1b[2J"
                                              << "a\\rb\\tc\\e[2J";
    QTest::newRow("other C0, DEL and C1")
        << QString::fromUtf16(u"\u0001\u007f\u009b") << "\\x01\\x7f\\x9b";
    QTest::newRow("Unicode line separators")
        << QString::fromUtf16(u"a\u2028b\u2029") << "a\\u2028b\\u2029";
}

void TestStartup::messagesStayOnOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(MessageText::oneLine(text), line);
}

void TestStartup::progressTextFitsTheTerminal_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("text");
    QTest::newRow("no failures") << 2 << 0 << "http://a/" << 80
                                 << "pagelark: 2/5 done, fetching http://a/";
    QTest::newRow("failures counted")
        << 3 << 2 << "http://b/" << 80 << "pagelark: 3/5 done, 2 failed, fetching http://b/";
    QTest::newRow("cut one column short of the width")
        << 0 << 0 << "http://long.example/" << 30 << "pagelark: 0/5 done, fetching ";
    QTest::newRow("wide characters take two columns")
        << 0 << 0 << QString::fromUtf16(u"\u4e2d\u4e2d\u4e2d") << 34
        << QString::fromUtf16(u"pagelark: 0/5 done, fetching \u4e2d\u4e2d");
    QTest::newRow("address escaped")
        << 0 << 0 << "a\nb" << 80 << "pagelark: 0/5 done, fetching a\\nb";
}

void TestStartup::progressTextFitsTheTerminal()
{
    QFETCH(int, done);
    QFETCH(int, failed);
    QFETCH(QString, address);
    QFETCH(int, columns);
    QFETCH(QString, text);
    QCOMPARE(ProgressLine::text(done, 5, failed, address, columns), text);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
