/*
 * Checks StripHtmlCodes against a table of worked examples and against plainStrip, a second
 * implementation used as the reference. The table's texts are written in a printable notation,
 * expanded, and run through both; random texts are then compared between the two, with no expected
 * value written by hand. The byte array form is held to the results of the QString form by way of
 * Latin-1, where one byte is one character.
 */
#include "plainstrip.h"
#include "striphtmlcodes.h"

#include <QRandomGenerator>
#include <QTest>

class TestStripHtmlCodes : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the slot ending in _data first and then runs its namesake once for each row.
    void cleansText_data();
    void cleansText();
    void bytesMatchText();
    void agreesWithPlainReadingOnRandomTexts();
    void longRunsBeyondSixteenBitPositions();
};

// Texts in the table use | for CR, ~ for LF and _ for a space where these matter.
static QString expand(QString text)
{
    text.replace('|', QChar(13)).replace('~', QChar(10)).replace('_', QChar(32));
    return text;
}

void TestStripHtmlCodes::cleansText_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    // The worked examples.
    QTest::newRow("tags inside words") << "one <i>two</i> three"
                                       << "one two three";
    QTest::newRow("lone > and unclosed <") << "a > b <c"
                                           << "a > b ";
    // The tag ends at its first >, so the second one stands outside any tag and is kept.
    QTest::newRow("> after a tag is text") << "x<y>z>w"
                                           << "xz>w";
    // An open tag runs to the next >, whatever lies between: "<b<c>" goes as one piece.
    QTest::newRow("< inside a tag") << "a<b<c>d"
                                    << "ad";
    QTest::newRow("no tags") << "no tags"
                             << "no tags";
    // The CR is dropped and the LF is written as CR LF, so an existing pair comes out single, not
    // as CR CR LF.
    QTest::newRow("spaces after CR LF go") << "a|~__b|~"
                                           << "a|~b|~";
    QTest::newRow("lone CR joins lines") << "a|b"
                                         << "ab";
    // End spaces go only from a text that has an LF; the next row, without one, keeps them.
    QTest::newRow("LF becomes CR LF, end spaces go") << "a~~b_"
                                                     << "a|~|~b";
    QTest::newRow("no LF keeps end spaces") << "a__"
                                            << "a__";
    // Edge cases that matter.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("< last") << "keep<"
                            << "keep";
    QTest::newRow("line ends inside a tag vanish") << "a<b~|c>d"
                                                   << "ad";
    // Only spaces are dropped after a line end, so the tab stays.
    QTest::newRow("space before line end and tab after stay") << "a_~\tb"
                                                              << "a_|~\tb";
    QTest::newRow("comment ends at first >") << "a<!-- x > y -->b"
                                             << "a y -->b";
    QTest::newRow("spaces at start of first line stay") << "__a~__b"
                                                        << "__a|~b";
    QTest::newRow("only spaces after last LF") << "a~___"
                                               << "a|~";
    QTest::newRow("entities untouched") << "&amp;&lt;"
                                        << "&amp;&lt;";
    QTest::newRow("character 255 present") << QString("a\u00ff~ b") << QString("a\u00ff|~b");
    QTest::newRow("characters beyond Latin-1 pass")
        << QString("\u20ac~ \u4e2d") << QString("\u20ac|~\u4e2d");
}

void TestStripHtmlCodes::cleansText()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    const QString input = expand(argument);
    // QString shares its buffer between copies. With a plain copy, a write into that buffer would
    // change both strings and the comparison below would still pass.
    const QString copy(input.constData(), input.size()); // its own characters, not shared
    QCOMPARE(StripHtmlCodes(input), expand(expected));
    QCOMPARE(input, copy);
    QCOMPARE(plainStrip(input), expand(expected)); // the reference agrees with the table too
}

void TestStripHtmlCodes::bytesMatchText()
{
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(char(QRandomGenerator::global()->bounded(256)));
    // A fixed tail, so that a tag, an indented line and high bytes occur in every run. If the
    // random part ends in an open tag, the first > here closes it.
    bytes += "<b>x</b>\n  y\xff\x80 ";
    QCOMPARE(StripHtmlCodes(bytes), StripHtmlCodes(QString::fromLatin1(bytes)).toLatin1());
}

void TestStripHtmlCodes::agreesWithPlainReadingOnRandomTexts()
{
    // Texts built mostly of the characters the routine reacts to, plus any byte.
    const char16_t alphabet[] = {u'<', u'>', u'\r', u'\n', u' ', u' ', u'a', u'\t', u'\0'};
    // Both forms are checked: the run strips bytes, with a block-wise search whose edges short
    // and long texts both reach. A fresh seed each time widens the search; it is printed on a
    // mismatch.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // The bound is exclusive: lengths run from 0 to 59, and to 399 in every tenth round, so
        // empty texts occur too.
        const int length = random.bounded(round % 10 == 0 ? 400 : 60);
        for (int i = 0; i < length; ++i) {
            if (random.bounded(4) == 0)
                text += QChar(random.bounded(256));
            else
                text += QChar(alphabet[random.bounded(int(std::size(alphabet)))]);
        }
        // Now and then every code from 1 to 255 but "<", so that the marker comes low.
        if (round % 50 == 0) {
            for (int c = 1; c < 256; ++c)
                if (c != '<')
                    text += QChar(c);
        }
        // Each character is below 256, so toLatin1() loses nothing and one expected value serves
        // both forms.
        const QString expected = plainStrip(text);
        const QByteArray bytes = text.toLatin1();
        if (StripHtmlCodes(text) != expected || StripHtmlCodes(bytes) != expected.toLatin1())
            QFAIL(qPrintable(QString("seed %1: mismatch for %2")
                                 .arg(seed)
                                 .arg(QString::fromLatin1(bytes.toPercentEncoding()))));
    }
}

void TestStripHtmlCodes::longRunsBeyondSixteenBitPositions()
{
    const QString body(40000, QLatin1Char('x'));
    // The second body starts at 40009 and the unclosed < stands at 80009, so copying and cutting
    // both happen beyond 65535.
    const QString text = body + "<tag>" + "\n   " + body + "<" + QString(40000, 'y');
    QCOMPARE(StripHtmlCodes(text), body + "\r\n" + body);
}

QTEST_GUILESS_MAIN(TestStripHtmlCodes)
#include "tst_striphtmlcodes.moc"
