/*
 * Checks the stripping against a table of worked examples, against the slow plainStrip on random
 * and edge-sliding input, and as a stream cut into blocks. Each test runs once per reading of
 * bytes, given by a global data row that init() applies before the test body. The whole-page
 * routine is held to plainStrip, and the stream to one or the other of them. The last two stream
 * tests use sinks that count or refuse, to check memory use and failure.
 */
#include "plainstrip.h"
#include "striphtmlcodes.h"

#include <QRandomGenerator>
#include <QTest>

#include <malloc.h>

// QTest finds the tests as private slots: a slot ending in _data fills the table for the slot of
// the same name without it, whose body then runs once per row.
class TestStripHtmlCodes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleansText_data();
    void cleansText();
    void bytesMatchText();
    void agreesWithPlainReadingOnRandomTexts();
    void longRunsBeyondSixteenBitPositions();
    void patternsAcrossBlockEdges_data();
    void patternsAcrossBlockEdges();
    void streamMatchesWholePage_data();
    void streamMatchesWholePage();
    void streamAgreesWithWholePageOnRandomSplits();
    void streamMemoryStaysFlat_data();
    void streamMemoryStaysFlat();
    void streamStopsWhenSinkFails_data();
    void streamStopsWhenSinkFails();
};

// Texts in the table use | for CR, ~ for LF and _ for a space where these matter.
static QString expand(QString text)
{
    text.replace('|', QChar(13)).replace('~', QChar(10)).replace('_', QChar(32));
    return text;
}

void TestStripHtmlCodes::initTestCase_data()
{
    // Every test runs with each reading of bytes the processor runs: the widest, and the
    // baseline's where that is another.
    QTest::addColumn<bool>("baseline");
    QTest::newRow("widest reading") << false;
    if (StripPass::widerReading())
        QTest::newRow("baseline reading") << true;
}

void TestStripHtmlCodes::init()
{
    QFETCH_GLOBAL(bool, baseline);
    // The setting outlasts this call, so it is made before every row, with false too, and no row
    // inherits what the one before it chose.
    StripPass::holdToBaseline(baseline);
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
    QTest::newRow("> after a tag is text") << "x<y>z>w"
                                           << "xz>w";
    QTest::newRow("< inside a tag") << "a<b<c>d"
                                    << "ad";
    QTest::newRow("no tags") << "no tags"
                             << "no tags";
    QTest::newRow("spaces after CR LF go") << "a|~__b|~"
                                           << "a|~b|~";
    QTest::newRow("lone CR joins lines") << "a|b"
                                         << "ab";
    // The end of the text is trimmed only because an LF came before; the next row, without one,
    // keeps its end spaces.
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
    // Spaces go only after a line end or, once there was an LF, at the very end of the text; a tab
    // does not count as a space.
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
    // The text already holds 255, so the reference takes 254 as its marker; the 255 itself must
    // come through and not be read as a line end.
    QTest::newRow("character 255 present") << QString("a\u00ff~ b") << QString("a\u00ff|~b");
    QTest::newRow("characters beyond Latin-1 pass")
        << QString("\u20ac~ \u4e2d") << QString("\u20ac|~\u4e2d");
}

void TestStripHtmlCodes::cleansText()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    const QString input = expand(argument);
    // A plain QString copy would share its characters with input, so a write into them behind its
    // back would change both, and the comparison below would still pass.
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
    // The random bytes may end inside an open tag. The > of <b> would then close it, so x, the LF,
    // the spaces and the bytes above 127 are text either way.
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
        const int length = random.bounded(round % 10 == 0 ? 400 : 60);
        for (int i = 0; i < length; ++i) {
            if (random.bounded(4) == 0)
                text += QChar(random.bounded(256));
            else
                text += QChar(alphabet[random.bounded(int(std::size(alphabet)))]);
        }
        // Now and then every code from 1 to 255 but "<", so that the marker comes low.
        if (round % 50 == 0) {
            // If no tag is open at this point, all 254 codes stay in the text and the reference's
            // marker falls to 60, the < itself, which tag removal has already taken out.
            for (int c = 1; c < 256; ++c)
                if (c != '<')
                    text += QChar(c);
        }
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
    // The last < stands at 40000 + 5 + 4 + 40000 = 80009, past 65535, where a 16-bit position
    // would wrap. The tag, the three spaces after the LF and the unclosed < with its 40000 y must
    // all go.
    const QString body(40000, QLatin1Char('x'));
    const QString text = body + "<tag>" + "\n   " + body + "<" + QString(40000, 'y');
    QCOMPARE(StripHtmlCodes(text), body + "\r\n" + body);
}

void TestStripHtmlCodes::patternsAcrossBlockEdges_data()
{
    // Bytes are read in blocks of 64 and in lanes of 16 or 32 within them: each pattern is slid
    // over two blocks' edges, one byte at a time, in a page of text or of tags.
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("filler");
    const QByteArray text = "word ", tags = "<b>x</b> ";
    QTest::newRow("tag across") << QByteArray("a<tag>b") << text;
    QTest::newRow("unclosed < then > next block") << "<" + QByteArray(70, 'z') + ">" << text;
    QTest::newRow("> after a tag is text") << QByteArray("<t>>>") << tags;
    QTest::newRow("< inside a tag") << QByteArray("<a<b<c>d") << tags;
    QTest::newRow("CR LF across") << QByteArray("a\r\nb") << text;
    QTest::newRow("LF then spaces across") << "\n" + QByteArray(40, ' ') + "b" << tags;
    QTest::newRow("LF, CRs, tags and spaces across")
        << QByteArray("\n \r<x> \r <y>\r\n  b") << text;
    QTest::newRow("spaces then LF") << QByteArray(20, ' ') + "\n" << text;
    QTest::newRow("run of LFs") << QByteArray(70, '\n') << text;
    QTest::newRow("long run of text") << QByteArray(130, 'q') << tags;
    // The length is given because the constructor would otherwise stop at the NUL. Neither NUL nor
    // tab is a space, so the space after them stays.
    QTest::newRow("NUL and tab after LF") << QByteArray("\n\0\t b", 5) << text;
}

void TestStripHtmlCodes::patternsAcrossBlockEdges()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, filler);
    // 30 repeats give 150 bytes of text or 270 of tags, enough for the largest offset, 130, and
    // for filling the blocks after the pattern.
    const QByteArray lead = filler.repeated(30);
    for (qsizetype offset = 0; offset <= 130; ++offset) {
        // With the tags filler, the cut at offset can leave a tag open, so that the pattern starts
        // inside it; the expected bytes are therefore worked out anew for each page.
        const QByteArray page = lead.left(offset) + pattern + lead;
        const QByteArray expected = plainStrip(QString::fromLatin1(page)).toLatin1();
        const auto failure = [&](const char* how) {
            return QString("%1 at offset %2: %3")
                .arg(QLatin1String(how))
                .arg(offset)
                .arg(QString::fromLatin1(page.toPercentEncoding()));
        };
        if (StripHtmlCodes(page) != expected)
            QFAIL(qPrintable(failure("whole")));
        // The first block ends just before the pattern, after its first byte, or at 64 or 100; the
        // second takes the rest. At offset 0 the first of these cuts gives an empty block.
        for (const qsizetype cut : {offset, offset + 1, qsizetype(64), qsizetype(100)})
            if (streamStrip(page, {cut, 1000000}, qsizetype{64} * 1024) != expected)
                QFAIL(qPrintable(failure("streamed")));
        if (streamStrip(page, {1000000}, 150) != expected)
            QFAIL(qPrintable(failure("streamed through a small buffer")));
    }
}

void TestStripHtmlCodes::streamMatchesWholePage_data()
{
    QTest::addColumn<QByteArray>("page");
    QByteArray everyCode;
    for (int c = 1; c < 256; ++c)
        everyCode += char(c);
    QByteArray everyCodeButOpen;
    for (int c = 0; c < 256; ++c)
        if (c != '<')
            everyCodeButOpen += char(c);
    const QByteArray spaces(300, ' ');

    // In each run of codes, < = > form a tag and vanish. The lone > in x>y stays, so the codes
    // from 255 down to 62 are all present and the reference's marker becomes 61, the =.
    QTest::newRow("every code 1 to 255: its < opens a tag") << everyCode + "\n x>y \n " + everyCode;
    QTest::newRow("every code but <: marker comes low, NULs stay")
        << everyCodeButOpen + QByteArray(" \0 \n \0", 6) + everyCodeButOpen + "  ";
    QTest::newRow("NUL after LF is no space") << QByteArray("a\n\0 b\n \0", 8);
    QTest::newRow("end spaces go after an LF") << "a\nb" + spaces;
    QTest::newRow("end spaces stay without an LF") << "ab" + spaces;
    QTest::newRow("end spaces split by CR and tags go") << "a\nb " + spaces + "\r<t>\r " + spaces;
    QTest::newRow("end spaces split by CR and tags stay") << "ab " + spaces + "\r<t>\r " + spaces;
    QTest::newRow("long space run inside a line stays") << "a" + spaces + "b\n" + spaces + "c";
    QTest::newRow("space run before a line end stays") << "a" + spaces + "\n" + spaces + "b";
    QTest::newRow("line start spans tags and CRs") << QByteArray("a\n  <t\n>\r  <u> \r\nb");
    QTest::newRow("CR LF split") << QByteArray("a\r\n b\r\n\r\n  c\r");
    QTest::newRow("unclosed tag") << "a<" + spaces + "x\ny";
    // The LF is inside the tag, so the text counts as having none, and <> is a tag with nothing in
    // it. What is left is "ab c".
    QTest::newRow("tag closed after a long run") << "a<" + spaces + "\n>b <>c<";
    QTest::newRow("many line ends") << QByteArray(300, '\n') + "x" + QByteArray(300, '\n');
    QTest::newRow("lone > and < last") << QByteArray("a > b <c>> d<");
    QTest::newRow("empty") << QByteArray();
}

void TestStripHtmlCodes::streamMatchesWholePage()
{
    QFETCH(QByteArray, page);
    const QByteArray expected = plainStrip(QString::fromLatin1(page)).toLatin1();
    QCOMPARE(StripHtmlCodes(page), expected);
    // Buffers from the smallest to the usual size, and blocks of every kind: single bytes, odd
    // sizes that move the cut around, empty blocks between, and the whole page.
    const QList<QList<qsizetype>> splits = {{1}, {2}, {3}, {7, 0, 1}, {16}, {17, 5}, {1000000}};
    for (const qsizetype bufferSize : {2, 3, 17, 64, 64 * 1024}) {
        for (const QList<qsizetype>& blocks : splits) {
            const QByteArray got = streamStrip(page, blocks, bufferSize);
            if (got != expected)
                QFAIL(qPrintable(QString("buffer %1, blocks %2: %3")
                                     .arg(bufferSize)
                                     .arg(blocks.front())
                                     .arg(QString::fromLatin1(got.toPercentEncoding()))));
        }
    }
}

void TestStripHtmlCodes::streamAgreesWithWholePageOnRandomSplits()
{
    // Pages built mostly of the characters the stripping reacts to, cut at random places and
    // streamed through buffers small and large; a fresh seed each time, printed on a mismatch.
    const char alphabet[] = {'<', '>', '\r', '\n', ' ', ' ', ' ', 'a', '\t', '\0'};
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    for (int round = 0; round < 3000; ++round) {
        QByteArray page;
        // Every hundredth round may reach 299999 bytes, well past the largest buffer; the other
        // tenth rounds stay below 5000 and the rest below 200.
        const int length = random.bounded(round % 100 == 0 ? 300000 : round % 10 == 0 ? 5000 : 200);
        page.reserve(length);
        for (int i = 0; i < length; ++i) {
            if (random.bounded(4) == 0)
                page += char(random.bounded(256));
            else
                page += alphabet[random.bounded(int(std::size(alphabet)))];
        }
        QList<qsizetype> blocks;
        // About half the rounds cut blocks of at most 20 bytes, the others of up to 70000, more
        // than the largest buffer holds. The sizes drawn below may be 0, for an empty block.
        const int maxBlock = 1 + random.bounded(random.bounded(2) ? 20 : 70000);
        for (int i = 0; i < 64; ++i)
            blocks += random.bounded(maxBlock + 1);
        blocks += 1; // never only empty blocks
        const qsizetype bufferSize = random.bounded(3) ? 2 + random.bounded(60) : 64 * 1024;
        const QByteArray expected = StripHtmlCodes(page);
        if (streamStrip(page, blocks, bufferSize) != expected)
            QFAIL(qPrintable(QString("seed %1, round %2: mismatch").arg(seed).arg(round)));
    }
}

namespace {
// Bytes the allocator has handed out, small blocks and large (mapped) ones alike.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Keeps only the size of what it is given and the last bytes.
class CountingSink : public HtmlStripStream::Sink {
public:
    bool write(const char* data, qsizetype size) override
    {
        total += size;
        // Joining the old tail with up to 8 new bytes keeps the last 8 right when a write is
        // short: xxxxxxxx followed by b gives xxxxxxxb. A longer write replaces the tail below.
        tail = (tail + QByteArray(data, std::min<qsizetype>(size, 8))).right(8);
        if (size > 8)
            tail = QByteArray(data + size - 8, 8);
        return true;
    }
    qint64 total = 0;
    QByteArray tail;
};
} // namespace

void TestStripHtmlCodes::streamMemoryStaysFlat_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<char>("filler");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<qint64>("extraBytes"); // stripped size besides the filler
    QTest::addColumn<bool>("fillerKept");
    QTest::addColumn<QByteArray>("expectedTail");
    QTest::newRow("plain text") << QByteArray("a") << 'x' << QByteArray("b") << qint64(2) << true
                                << QByteArray("xxxxxxxb");
    QTest::newRow("unclosed tag") << QByteArray("a<") << 'x' << QByteArray("b") << qint64(1)
                                  << false << QByteArray("a");
    QTest::newRow("spaces then text")
        << QByteArray("a") << ' ' << QByteArray("b") << qint64(2) << true << QByteArray("       b");
    QTest::newRow("spaces at the end, no LF")
        << QByteArray("a") << ' ' << QByteArray() << qint64(1) << true << QByteArray(8, ' ');
    // The LF turns into two bytes, so the head comes out as 4. Until the stream ends or text
    // follows, it is open whether the spaces stay, so all 256 MB of them have to be accounted for
    // without being stored.
    QTest::newRow("spaces at the end after an LF")
        << QByteArray("a\nb") << ' ' << QByteArray() << qint64(4) << false << QByteArray("a\r\nb");
}

void TestStripHtmlCodes::streamMemoryStaysFlat()
{
    // 256 MB of one character through a sink that keeps nothing: the heap in use must not grow
    // with it, whatever the stripping has to hold back.
    QFETCH(QByteArray, head);
    QFETCH(char, filler);
    QFETCH(QByteArray, tail);
    QFETCH(qint64, extraBytes);
    QFETCH(bool, fillerKept);
    QFETCH(QByteArray, expectedTail);
    const QByteArray block(1 << 20, filler);
    const int blocks = 256;
    CountingSink sink;
    // Taken after the block exists and before the stream does, so the block is not counted as
    // growth but the stream's own buffer is.
    const size_t before = heapInUse();
    size_t peak = 0;
    {
        HtmlStripStream stream(sink);
        QVERIFY(stream.feed(head));
        for (int i = 0; i < blocks; ++i) {
            QVERIFY(stream.feed(block));
            // Read once feed() has returned, so this measures what the stream keeps from one block
            // to the next.
            peak = std::max(peak, heapInUse());
        }
        QVERIFY(stream.feed(tail));
        QVERIFY(stream.finish());
    }
    // The limit is the size of one block: a stream that kept a copy of even one of the 256 would
    // go over it.
    QVERIFY2(peak - before < std::size_t{1024} * 1024, qPrintable(QString::number(peak - before)));
    QCOMPARE(sink.total, extraBytes + (fillerKept ? qint64(blocks) * block.size() : 0));
    QCOMPARE(sink.tail, expectedTail);
}

void TestStripHtmlCodes::streamStopsWhenSinkFails_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<qsizetype>("refuseAfter");
    QTest::newRow("text refused") << QByteArray(100000, 'x') << qsizetype(0);
    QTest::newRow("text refused midway") << QByteArray(100000, 'x') << qsizetype(70000);
    QTest::newRow("held spaces refused") << "a" + QByteArray(100000, ' ') + "b" << qsizetype(10);
    // No LF comes, so these spaces belong to the output and have to be written, at the latest by
    // finish().
    QTest::newRow("end spaces refused at finish") << "a" + QByteArray(100000, ' ') << qsizetype(10);
}

void TestStripHtmlCodes::streamStopsWhenSinkFails()
{
    QFETCH(QByteArray, page);
    QFETCH(qsizetype, refuseAfter);
    MemorySink sink;
    sink.refuseAfter = refuseAfter;
    HtmlStripStream stream(sink, 4096);
    bool fed = true;
    // feed() stands before && fed, so it is called for every block even after a failure; the other
    // order would skip the very calls that the refusal count below is there to check.
    for (qsizetype at = 0; at < page.size(); at += 1000)
        fed = stream.feed(
                  QByteArrayView(page).sliced(at, std::min<qsizetype>(1000, page.size() - at))) &&
              fed;
    // The refusal may show in a feed() or only in finish(), and one of them must report it. If a
    // feed() did, finish() is first called on the next line.
    QVERIFY(!(fed && stream.finish()));
    QVERIFY(!stream.finish());            // stays failed
    // The counter includes the refused write itself, so 1 means that one and none after it.
    QCOMPARE(sink.writesAfterRefusal, 1); // nothing more is tried once the sink has refused
    QVERIFY(sink.bytes.size() <= refuseAfter);
    // This works because the pages in the table hold no tag, CR or LF and so are their own
    // stripped form.
    QVERIFY(page.startsWith(sink.bytes)); // what got through is the start of the page
}

QTEST_GUILESS_MAIN(TestStripHtmlCodes)
#include "tst_striphtmlcodes.moc"
