#include "messagetext.h"
#include "progressline.h"
#include "proxysetting.h"
#include "siteaddress.h"
#include "startup.h"

#include <QTest>

#include <clocale>
#include <fcntl.h>
#include <unistd.h>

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
    void progressLineNamesNoAddressOnceItEnded();
    void addressesAsMessagesShowThem_data();
    void addressesAsMessagesShowThem();
    void proxiesAsMessagesShowThem_data();
    void proxiesAsMessagesShowThem();
    void oneAddressCheck_data();
    void oneAddressCheck();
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

void TestStartup::progressLineNamesNoAddressOnceItEnded()
{
    int ends[2];
    QCOMPARE(::pipe2(ends, O_NONBLOCK), 0);
    QByteArray shown;
    const auto drawn = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            shown += QByteArray(buffer, n);
        return shown;
    };
    {
        ProgressLine line(ends[1], 2);
        line.begin("http://first/");
        QVERIFY(drawn().contains("fetching http://first/"));
        line.retrieved();
        line.failed();
        // The redraw after the failure says how far the run is, and names nothing as fetched.
        const auto last = [&] { return drawn().mid(drawn().lastIndexOf('\r')); };
        QTRY_VERIFY2(last().startsWith("\rpagelark: 1/2 done, 1 failed"), shown.constData());
        QVERIFY2(!last().contains("fetching"), shown.constData());
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

void TestStartup::addressesAsMessagesShowThem_data()
{
    const QString path = "/" + QString(300, 'p') + "/end.html";
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain address kept") << "http://a/x?b=1"
                                        << "http://a/x?b=1";
    QTest::newRow("password hidden") << "http://user:secret@host:8080/x"
                                     << "http://user:***@host:8080/x";
    QTest::newRow("user without password kept") << "https://user@host/"
                                                << "https://user@host/";
    QTest::newRow("an @ in the path without a colon before it is no password") << "http://host/a@c"
                                                                               << "http://host/a@c";
    QTest::newRow("a user name, and an @ in the path") << "http://user@host/a@b"
                                                       << "http://user@host/a@b";
    QTest::newRow("a colon and an @ in the path: hidden, as a password might be")
        << "http://host/a:b@c"
        << "http://host/a:***@c";
    QTest::newRow("password with an @ in it") << "http://u:p@ss@host/"
                                              << "http://u:***@host/";
    // Addresses that do not parse (the password read as a port, or cut at a '/', '?' or '#')
    // hide it all the same.
    QTest::newRow("a / in the password") << "http://alice:Sup3rS3cret/x@127.0.0.1:8080/"
                                         << "http://alice:***@127.0.0.1:8080/";
    QTest::newRow("a second @ and a / in the password") << "http://a:b@c/d@127.0.0.1:8080/x"
                                                        << "http://a:***@127.0.0.1:8080/x";
    QTest::newRow("a ? and a # in the password") << "https://u:p?w#x@host/"
                                                 << "https://u:***@host/";
    QTest::newRow("long address: start, end and length")
        << "http://host" + path
        << "http://host" + path.left(169) + "…" + path.right(60) + " (" +
               QString::number(11 + path.size()) + " characters)";
    QTest::newRow("long password hidden past the cut") << "http://u:" + QString(500, 's') + "@host/"
                                                       << "http://u:***@host/";
    QTest::newRow("long address with a password")
        << "http://u:pw@host" + path
        << "http://u:***@host" + path.left(163) + "…" + path.right(60) + " (" +
               QString::number(16 + path.size()) + " characters)";
}

void TestStartup::addressesAsMessagesShowThem()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(SiteAddress::shown(address), shown);
    QVERIFY(SiteAddress::shown(address).size() <= SiteAddress::MaximumShown + 40);
}

void TestStartup::proxiesAsMessagesShowThem_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("described");
    QTest::newRow("without a scheme, a / in the password")
        << "user:Sup3r/S3cret@proxy:3128"
        << "the proxy user:***@proxy:3128 (from all_proxy)";
    QTest::newRow("with a scheme, a second @ and a ? in the password")
        << "http://user:Sup3r@S3?cret@proxy:3128"
        << "the proxy http://user:***@proxy:3128 (from all_proxy)";
    QTest::newRow("a user name alone") << "http://user@proxy:3128"
                                       << "the proxy http://user@proxy:3128 (from all_proxy)";
}

void TestStartup::proxiesAsMessagesShowThem()
{
    QFETCH(QString, value);
    QFETCH(QString, described);
    QCOMPARE((ProxySetting{"all_proxy", value, {}, 0}.described()), described);
}

void TestStartup::oneAddressCheck_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem"); // empty: fetched as it stands
    QTest::newRow("http") << "http://a/x"
                          << "";
    QTest::newRow("https with a %00 (the server's business)") << "https://a/x%00y"
                                                              << "";
    QTest::newRow("file, empty host") << "file:///tmp/x"
                                      << "";
    QTest::newRow("file, localhost") << "file://localhost/tmp/x"
                                     << "";
    QTest::newRow("file with %00") << "file:///tmp/a%00b"
                                   << "NUL character (%00)";
    QTest::newRow("file with a literal NUL") << QString("file:///tmp/a") + QChar(0) + "b"
                                             << "holds a NUL character";
    QTest::newRow("file on another host") << "file://server/x"
                                          << "empty or localhost";
    QTest::newRow("http without host") << "http:///x"
                                       << "names no host";
    QTest::newRow("blank before: taken as it stands") << " http://a/"
                                                      << "begins or ends with a blank";
    QTest::newRow("newline after") << "http://a/\n"
                                   << "begins or ends with a blank";
    QTest::newRow("no scheme") << "example.org"
                               << "names no scheme";
    QTest::newRow("ftp") << "ftp://a/"
                         << "the scheme \"ftp\" is not supported";
    QTest::newRow("empty") << ""
                           << "the address is empty";
    QTest::newRow("longer than libcurl takes")
        << "http://a/" + QString(8000000, 'a') << "longer than the 8000000 bytes";
    QTest::newRow("longer once encoded")
        << "http://a/" + QString(3000000, QChar(0xe9)) << "longer than the 8000000 bytes";
}

void TestStartup::oneAddressCheck()
{
    QFETCH(QString, address);
    QFETCH(QString, problem);
    const QString found = SiteAddress::problem(address);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
