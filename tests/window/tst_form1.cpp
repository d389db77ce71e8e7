#include "form1.h"
#include "sitelistfixture.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using Row = SiteListFixture::Row;

class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void placesAndSizes_data();
    void placesAndSizes();
    void windowFrame();
    void captionsAndTexts();
    void opensOnSitesWithFocusOnAdd();
    void focusOrder();
    void accessKeys();
    void fieldsFollowTheCursorAndWriteThrough();
    void noCurrentRecordShowsBlankFields();
    void addThenDelete();
    void runFromBeginRetrieval();
    void exitOnCompletionEndsTheProgram();

private:
    template <typename W = QWidget> W* find(const char* name) const
    {
        W* widget = m_form->findChild<W*>(QLatin1String(name));
        if (!widget)
            qFatal("no control named %s", name);
        return widget;
    }
    void makeForm(const QVector<Row>& rows);
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Form1> m_form;
    QList<int> m_endedWith;
    QStringList m_failures;
};

void TestForm1::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_endedWith.clear();
    m_failures.clear();
    makeForm({{"http://one/", "one.txt", -1, 0}, {"http://two/", "two.txt", 0, 1}});
}

void TestForm1::cleanup()
{
    m_form.reset();
}

void TestForm1::makeForm(const QVector<Row>& rows)
{
    m_form.reset();
    SiteListFixture::create(path("pagelark.mdb"), rows);
    m_form = std::make_unique<Form1>();
    m_form->setEndProgram([this](int status) { m_endedWith << status; });
    m_form->setReportFailure([this](const QString& message) { m_failures << message; });
    QString error;
    QVERIFY2(m_form->load(path("pagelark.mdb"), &error), qPrintable(error));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestForm1::placesAndSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    auto row = [](const char* name, int l, int t, int w, int h) {
        QTest::newRow(name) << QString(name) << QRect(l, t, w, h);
    };
    row("SSTab1", 0, 15, 5295, 2895);
    row("StatusBar1", 0, 2940, 5340, 270);
    row("Label1", 480, 120, 3735, 255);
    row("Text1", 480, 360, 4575, 1335);
    row("Check1", 480, 1850, 2295, 255);
    row("Command1", 480, 2300, 4575, 375);
    row("Data1", 480, 120, 2535, 300);
    row("Command2_0", 3120, 120, 975, 300);
    row("Command2_1", 4200, 120, 975, 300);
    row("Label2_0", 480, 720, 3045, 255);
    row("Text2_0", 480, 960, 3855, 285);
    row("Label2_1", 480, 1320, 3015, 255);
    row("Text2_1", 480, 1560, 3855, 285);
    row("Check2_1", 480, 2040, 3855, 255);
    row("Check2_0", 480, 2400, 3855, 255);
    row("Image1", 480, 120, 1020, 750);
    row("Label3_0", 1560, 360, 3495, 255);
    row("Label3_1", 1560, 600, 2775, 255);
    row("Label3_2", 480, 960, 4695, 855);
    row("Label3_3", 480, 1840, 4695, 855);
}

void TestForm1::placesAndSizes()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QWidget* control = find(name.toLatin1().constData());
    // Controls on a tab are placed in the tab control's own coordinates, the rest in the
    // window's client area.
    QWidget* container =
        name.startsWith("SSTab1") || name.startsWith("StatusBar1") ? m_form.get() : find("SSTab1");
    const QRect actual(control->mapTo(container, QPoint(0, 0)), control->size());
    const auto px = [](int t) { return qRound(t / 15.0); };
    QCOMPARE(actual,
             QRect(px(twips.left()), px(twips.top()), px(twips.width()), px(twips.height())));
}

void TestForm1::windowFrame()
{
    QCOMPARE(m_form->windowTitle(), QString("Pagelark 2.0"));
    QCOMPARE(m_form->size(), QSize(356, 214));
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // Nothing lies beyond the client area.
    for (QWidget* child : m_form->findChildren<QWidget*>()) {
        if (child->isVisibleTo(m_form.get()))
            QVERIFY2(
                m_form->rect().contains(QRect(child->mapTo(m_form.get(), QPoint()), child->size())),
                qPrintable(child->objectName()));
    }
    QCOMPARE(find<QLabel>("StatusBar1_panel1")->geometry(), find("StatusBar1")->rect());
    QCOMPARE(m_form->statusText(), QString());
}

void TestForm1::captionsAndTexts()
{
    QTabBar* tabs = find<QTabBar>("SSTab1_tabs");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("Program"));
    QCOMPARE(tabs->tabText(1), QString("Sites"));
    QCOMPARE(tabs->tabText(2), QString("About..."));
    QCOMPARE(tabs->shape(), QTabBar::RoundedWest);
    QCOMPARE(tabs->font().pointSizeF(), 8.25);
    QVERIFY(QFontInfo(tabs->font()).family() == "Arial" ||
            QFontInfo(tabs->font()).family() == "Liberation Sans");
    QCOMPARE(find<QLabel>("Label1")->text(), QString("Errors:"));
    QCOMPARE(find<QCheckBox>("Check1")->text(), QString("Exit program on completion"));
    QVERIFY(!find<QCheckBox>("Check1")->isChecked());
    QCOMPARE(find<QPushButton>("Command1")->text(), QString("Begin Retrieval"));
    QCOMPARE(find<QPushButton>("Command2_0")->text(), QString("&Add"));
    QCOMPARE(find<QPushButton>("Command2_1")->text(), QString("&Delete"));
    QCOMPARE(find<QLabel>("Label2_0")->text(), QString("URL to Retrieve:"));
    QCOMPARE(find<QLabel>("Label2_1")->text(), QString("Output Filename:"));
    QCOMPARE(find<QCheckBox>("Check2_1")->text(), QString("Strip HTML codes from incoming data"));
    QCOMPARE(find<QCheckBox>("Check2_0")->text(), QString("Append to output file"));
    QCOMPARE(find("Data1")->findChild<QLabel*>("caption")->text(), QString("Sites Database"));
    QCOMPARE(find<QLabel>("Label3_0")->text(), QString("Pagelark, Version 2.0"));
    QCOMPARE(find<QLabel>("Label3_2")->text(),
             QString("Pagelark is a quick & dirty method to snatch pages from the WWW to your "
                     "local machine.  It allows you the option of stripping HTML from the source "
                     "as well as appending to an ongoing log."));
    QVERIFY(find<QLabel>("Label3_2")->wordWrap() && find<QLabel>("Label3_3")->wordWrap());
    QVERIFY(!find<QLabel>("Label3_1")->text().isEmpty());
    QVERIFY(!find<QLabel>("Label3_3")->text().isEmpty());
    const QPixmap picture = find<QLabel>("Image1")->pixmap();
    QCOMPARE(picture.size(), QSize(64, 46));
    QVERIFY(find<QPlainTextEdit>("Text1")->toPlainText().isEmpty());
}

void TestForm1::opensOnSitesWithFocusOnAdd()
{
    QCOMPARE(find<QTabBar>("SSTab1_tabs")->currentIndex(), 1);
    QVERIFY(find("Text2_0")->isVisible());
    QVERIFY(!find("Command1")->isVisible());
    QVERIFY(!find("Image1")->isVisible());
    QCOMPARE(QApplication::focusWidget(), find("Command2_0"));
}

void TestForm1::focusOrder()
{
    const auto walk = [](int steps) {
        QStringList names{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        return names;
    };
    QCOMPARE(walk(7), QStringList({"Command2_0", "Command2_1", "Text2_0", "Text2_1", "Check2_1",
                                   "Check2_0", "SSTab1_tabs", "Command2_0"}));
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    find("SSTab1_tabs")->setFocus();
    QCOMPARE(walk(4), QStringList({"SSTab1_tabs", "Command1", "Text1", "Check1", "SSTab1_tabs"}));
}

void TestForm1::accessKeys()
{
    QTest::keyClick(m_form->windowHandle(), Qt::Key_A, Qt::AltModifier);
    // An access key presses its button as a click does, shown pressed for a moment first.
    QTRY_COMPARE(m_form->sites().count(), 3);
    QCOMPARE(m_form->sites().currentRow(), 2);
    QTest::keyClick(m_form->windowHandle(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(m_form->sites().count(), 2);
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 2);
}

void TestForm1::fieldsFollowTheCursorAndWriteThrough()
{
    auto* url = find<QLineEdit>("Text2_0");
    auto* outFile = find<QLineEdit>("Text2_1");
    auto* strip = find<QCheckBox>("Check2_1");
    auto* append = find<QCheckBox>("Check2_0");
    QCOMPARE(url->text(), QString("http://one/"));
    QCOMPARE(outFile->text(), QString("one.txt"));
    QVERIFY(append->isChecked() && !strip->isChecked());

    find("Data1")->findChild<QToolButton*>("next")->click();
    QCOMPARE(url->text(), QString("http://two/"));
    QVERIFY(!append->isChecked() && strip->isChecked());

    url->setFocus();
    url->end(false);
    QTest::keyClicks(url, "x");
    QTest::mouseClick(append, Qt::LeftButton, {}, QPoint(6, append->height() / 2));
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(6, strip->height() / 2));
    // In the file at once, before the record is left.
    const QVector<Row> rows = SiteListFixture::read(path("pagelark.mdb"));
    QCOMPARE(rows[1].url.toString(), QString("http://two/x"));
    QCOMPARE(rows[1].append.toInt(), 1);
    QCOMPARE(rows[1].stripHtml.toInt(), 0);
    QCOMPARE(rows[0].url.toString(), QString("http://one/"));
    QCOMPARE(rows[0].append.toInt(), -1); // untouched records keep their stored values

    find("Data1")->findChild<QToolButton*>("first")->click();
    QCOMPARE(url->text(), QString("http://one/"));
    find("Data1")->findChild<QToolButton*>("last")->click();
    QCOMPARE(url->text(), QString("http://two/x"));
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::noCurrentRecordShowsBlankFields()
{
    makeForm({});
    QVERIFY(find<QLineEdit>("Text2_0")->text().isEmpty());
    QVERIFY(find<QLineEdit>("Text2_1")->text().isEmpty());
    QVERIFY(!find<QCheckBox>("Check2_0")->isChecked());
    find<QPushButton>("Command2_1")->click(); // Delete with nothing current does nothing
    QVERIFY(m_failures.isEmpty());
    QCOMPARE(m_form->sites().count(), 0);
}

void TestForm1::addThenDelete()
{
    find("Data1")->findChild<QToolButton*>("last")->click();
    find<QPushButton>("Command2_0")->click();
    QCOMPARE(m_form->sites().currentRow(), 2);
    QVERIFY(find<QLineEdit>("Text2_0")->text().isEmpty());
    QVERIFY(!find<QCheckBox>("Check2_1")->isChecked());
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 3);

    find<QPushButton>("Command2_1")->click();
    QCOMPARE(m_form->sites().currentRow(), 0); // the first of what remains
    QCOMPARE(find<QLineEdit>("Text2_0")->text(), QString("http://one/"));
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 2);
}

void TestForm1::runFromBeginRetrieval()
{
    TestHttpServer server;
    TestHttpServer::Response slow;
    slow.body = "<b>bold</b>";
    slow.delayMs = 300;
    server.route("/good", slow);
    makeForm({{server.url("/good"), path("good.txt"), 0, 1},
              {server.url("/gone"), path("gone.txt"), 0, 0}});
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    QSignalSpy statuses(m_form.get(), &Form1::statusTextChanged);
    bool allEnabled = false;
    int shownWhileWaiting = -1;
    connect(&server, &TestHttpServer::requestReceived, this, [&](const QByteArray& requested) {
        if (requested != "/good")
            return;
        allEnabled = true;
        for (QWidget* child : m_form->findChildren<QWidget*>())
            allEnabled = allEnabled && child->isEnabled();
        shownWhileWaiting = m_form->sites().currentRow();
    });
    QTest::mouseClick(find<QPushButton>("Command1"), Qt::LeftButton);

    QStringList seen;
    for (const QList<QVariant>& call : statuses)
        seen << call.at(0).toString();
    QCOMPARE(seen,
             QStringList({"Seeking connection...", "Beginning retrieval of " + server.url("/good"),
                          "Retrieved " + server.url("/good"),
                          "Beginning retrieval of " + server.url("/gone"),
                          "Retrieved " + server.url("/gone"), "Finished retrieval!"}));
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    QVERIFY(allEnabled);
    QCOMPARE(shownWhileWaiting, 0);
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("bold\r\n"));
    QVERIFY(!QFile::exists(path("gone.txt")));
    const QString errors = find<QPlainTextEdit>("Text1")->toPlainText();
    QVERIFY2(errors.startsWith(server.url("/gone") + ": ") && errors.contains("404"),
             qPrintable(errors));
    QCOMPARE(errors.count('\n'), 0);
    QVERIFY(m_endedWith.isEmpty());
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::exitOnCompletionEndsTheProgram()
{
    makeForm({});
    find<QCheckBox>("Check1")->setChecked(true);
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_endedWith, QList<int>({0}));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
