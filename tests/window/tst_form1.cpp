/*
 * Drives the main window inside the test process with simulated clicks, keys and other programs'
 * SQL, then compares what the fields show, what the site list file holds and what the window tells
 * the user. Before a test a fresh temporary folder gets a two-record list and a loaded, active
 * window; tests that need other records build the window again over the same path. The button that
 * starts a run returns once the run has ended, with events still delivered meanwhile, so whatever
 * has to happen during a run is hung on server signals, cursor signals or timers beforehand.
 * Ending the program and reporting a failure are replaced by two recording hooks, which the tests
 * read back. Where a test must decide when an outside change is noticed, it stops the window's own
 * watch timer and asks for the refresh itself.
 */
#include "form1.h"
#include "otherprogram.h"
#include "sitelistfixture.h"
#include "testhttpserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <QScopeGuard>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Row = SiteListFixture::Row;

namespace {
// The list the tests of outside changes and locks start from.
QVector<Row> threeRecords()
{
    return {{"http://one/", "one.txt", 0, 0},
            {"http://two/", "two.txt", 0, 0},
            {"http://three/", "three.txt", 0, 0}};
}

QString rowText(const Row& row)
{
    // The separator is also what typedTextGoesToTheRecordItWasTypedIn() and
    // followsTheListRenamedOverIt() search for or split at, so it has to stay the same in the
    // expected texts there.
    return row.url.toString() + " | " + row.outFile.toString();
}

// What the program writes on its stderr meanwhile, kept in a file.
class StderrCapture {
public:
    // Redirects the descriptor itself, not a stream object, so that output is caught whether it
    // comes through stdio, the Qt message handler or a plain write to descriptor 2.
    StderrCapture()
    {
        // Opened first: a QTemporaryFile has no file, and so no handle for dup2(), until it is
        // open.
        m_file.open();
        // Text still buffered from before the capture has to go to the real stderr, or it would
        // turn up as the first lines of what was caught.
        std::fflush(stderr);
        // This copy is the way back to the real stderr once descriptor 2 has been pointed at the
        // file.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // A failing check returns from the test early; the destructor then gives stderr back, so that
    // later tests don't write into a file that is about to be removed. After an explicit take() it
    // merely reads the file again.
    ~StderrCapture() { take(); }
    // Ends the capture and returns what was written during it. Calling it again is harmless and
    // gives the same bytes, but nothing written after the first call is added to them.
    QByteArray take()
    {
        // A saved descriptor means that stderr is still redirected; from the second call on there
        // is nothing to restore.
        if (m_saved >= 0) {
            // Buffered text belongs to the capture, so it is pushed into the file before the
            // descriptor is switched back.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            // Marks the capture as ended. Without it a second take(), such as the destructor's,
            // would use a descriptor number that was closed and may since belong to something
            // else.
            m_saved = -1;
        }
        // Descriptors joined by dup2() share one file position, which the writes through stderr
        // have left at the end; reading from there would give nothing.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Destroyed after the destructor's body has run, hence after stderr has been given back, and
    // its file is removed with it.
    QTemporaryFile m_file;
    // The real stderr while the capture runs, -1 before and after it.
    int m_saved = -1;
};
} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each one,
// and around each row of a data-driven one. A slot whose name ends in _data isn't a test: it
// supplies the rows that its namesake reads with QFETCH, so a new column has to be added in both
// places under the same name and type.
class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowFrame();
    void captionsAndTexts();
    void opensOnSitesWithFocusOnAdd();
    void focusOrder();
    void accessKeys();
    void altLetterOfNoControlTypesNothing_data();
    void altLetterOfNoControlTypesNothing();
    void recordKeysActWhileSitesIsShown_data();
    void recordKeysActWhileSitesIsShown();
    void addAndDeleteLeaveTheFocusWhereItWas_data();
    void addAndDeleteLeaveTheFocusWhereItWas();
    void fieldsFollowTheCursorAndWriteThrough();
    void addThenDelete();
    void runFromBeginRetrieval();
    void closingDuringARunWaitsForThePagesHanded();
    void exitOnCompletionEndsTheProgram();
    void exitOnCompletionEndsAsTheUnattendedRunWould_data();
    void exitOnCompletionEndsAsTheUnattendedRunWould();
    void noticeGoesWithTheRecordItWasAbout_data();
    void noticeGoesWithTheRecordItWasAbout();
    void noticeAfterARunTellsWhereTheListStands_data();
    void noticeAfterARunTellsWhereTheListStands();
    void noticeShowsTheFirstThatHasSomethingToSay();
    void waitsShowInTheStatusLineToo();
    void waitNamesTheRecordAndCutsAfterAWord_data();
    void waitNamesTheRecordAndCutsAfterAWord();
    void noticeTellsTheRecordsLastResult();
    void storingWarnsOfWhatARunCanOnlyFailAt_data();
    void storingWarnsOfWhatARunCanOnlyFailAt();
    void longStatusTextIsCutInTheMiddle_data();
    void longStatusTextIsCutInTheMiddle();
    void typedTextIsStoredWhenTheEditIsFinished_data();
    void typedTextIsStoredWhenTheEditIsFinished();
    void typedTextSurvivesAReload();
    void typedTextGoesToTheRecordItWasTypedIn_data();
    void typedTextGoesToTheRecordItWasTypedIn();
    void addedRecordLeftBlankIsNotKept_data();
    void addedRecordLeftBlankIsNotKept();
    void addedRecordReachesTheFileWithItsFirstField_data();
    void addedRecordReachesTheFileWithItsFirstField();
    void followsOutsideChanges_data();
    void followsOutsideChanges();
    void writesOnlyOverTheRecordShown_data();
    void writesOnlyOverTheRecordShown();
    void lockedListKeepsWhatWasTyped_data();
    void lockedListKeepsWhatWasTyped();
    void closingWithAnEditStillLockedSaysSo();
    void addAndDeleteOnALockedListSaySo();
    void noCurrentRecordOffersNothingToTypeInto();
    void movingOffNoCurrentRecord_data();
    void movingOffNoCurrentRecord();
    void runFailureKeepsTheWindow();
    void runFetchesTheListAsItIsOnDisk();
    void errorsBoxTellsRunsApart();
    void errorsBoxEscapesAsStderrDoes();
    void noticeFollowsTheRecordInTheFile_data();
    void noticeFollowsTheRecordInTheFile();
    void noticeOfAnUnchangedPageNamesWhenItLastCame();
    void noticesOfDoneAndTroubleBearMarks_data();
    void noticesOfDoneAndTroubleBearMarks();
    void stateFileTroubleIsSaid();
    void followsTheListRenamedOverIt_data();
    void followsTheListRenamedOverIt();
    void aRunKeepsTheListItBeganWith();

private:
    // Looks a control up by object name at any depth below the window, and by type too: a name
    // borne by a widget of another class counts as not found. A miss aborts the whole test
    // program, which is why callers use the result without a null check. The object names are
    // therefore part of what these tests rely on.
    template <typename W = QWidget> W* find(const char* name) const
    {
        W* widget = m_form->findChild<W*>(QLatin1String(name));
        if (!widget)
            qFatal("no control named %s", name);
        return widget;
    }
    void makeForm(const QVector<Row>& rows);
    // A full path in this test's own folder. Records whose pages really get written take their
    // OutFile from here; a bare name such as "one.txt" is used where no page is expected to
    // arrive.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString list() const { return path("pagelark.mdb"); }
    // Opens the file anew at each call and takes nothing from the window's model, so it tells what
    // a run or another program would read at this moment. Text still being typed, or waiting on a
    // lock, isn't in it.
    QStringList stored() const
    {
        QStringList rows;
        for (const Row& row : SiteListFixture::read(list()))
            rows << rowText(row);
        return rows;
    }
    // The same form as stored() gives a record, but taken from the two fields, typed and unsaved
    // text included. Comparing the two shows whether an edit has reached the file; with no current
    // record it is " | ".
    QString shown() const
    {
        return find<QLineEdit>("Text2_0")->text() + " | " + find<QLineEdit>("Text2_1")->text();
    }
    // The notice says `notice`, or says nothing where `notice` is empty.
    bool noticeIs(const QString& notice) const
    {
        // The empty case has to be apart, since contains("") is true of any text and would let an
        // unwanted notice pass. Otherwise a part of the notice is enough, with upper and lower
        // case told apart.
        return notice.isEmpty() ? m_form->noticeText().isEmpty()
                                : m_form->noticeText().contains(notice);
    }
    // Keeps the window from looking at the file by itself, so that a test decides when it does.
    void stopWatching() const { m_form->findChild<QTimer*>("watch")->stop(); }
    // Shows a tab as the user does, with a click on it (which puts the focus on the tab row).
    void clickTab(int index) const
    {
        // A failed check in this helper marks the test as failed but returns from the helper
        // alone; the test that called it goes on with its next line.
        auto* tabs = find<QTabBar>("SSTab1_tabs");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        QCOMPARE(tabs->currentIndex(), index);
    }
    void typeInto(const char* field, const QString& text) const
    {
        auto* edit = find<QLineEdit>(field);
        edit->setFocus();
        // Puts the caret at the end and, with false, drops any selection; otherwise the first key
        // could replace the text instead of adding to it.
        edit->end(false);
        QTest::keyClicks(edit, text);
    }
    // Types, and finishes the edit with Enter.
    void enterInto(const char* field, const QString& text) const
    {
        typeInto(field, text);
        QTest::keyClick(find(field), Qt::Key_Return);
    }

    // Declared before the window, so that it is destroyed after it: the folder and the list in it
    // outlast the window that has them open.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Form1> m_form;
    // The exit statuses the window asked to end with, in order. Empty means that it wanted to
    // stay, and {0} that it asked once, with success; comparing the whole list also catches a
    // second request.
    QList<int> m_endedWith;
    // What would have been put before the user as a failure. Many tests check that it stays empty,
    // because their trouble belongs in the notice line, where nobody has to answer it.
    QStringList m_failures;
};

// Both records have one option set each, in different columns and with different values: Append -1
// in the first, StripHTML 1 in the second. This lets fieldsFollowTheCursorAndWriteThrough() tell
// the two boxes apart and check that a stored -1 counts as ticked.
void TestForm1::init()
{
    // Replacing the folder object removes the previous test's folder, which is why cleanup() has
    // to have closed the window by then.
    m_dir = std::make_unique<QTemporaryDir>();
    m_endedWith.clear();
    m_failures.clear();
    makeForm({{"http://one/", "one.txt", -1, 0}, {"http://two/", "two.txt", 0, 1}});
}

// Takes down the window but keeps the folder, which the next init() replaces or the test object's
// destruction removes.
void TestForm1::cleanup()
{
    m_form.reset();
}

// Puts a new list at the usual path and opens a window on it, shown and active. init() has already
// done this once, so a test that calls it again gets a second window, and pointers to controls
// found before the call no longer hold.
void TestForm1::makeForm(const QVector<Row>& rows)
{
    // The window in use goes first, so that it isn't still open on the list while that is created
    // anew under the same name.
    m_form.reset();
    SiteListFixture::create(path("pagelark.mdb"), rows);
    m_form = std::make_unique<Form1>();
    // The hooks go in before the list is loaded, so nothing from that moment on can end the test
    // process or open a message box that waits for an answer.
    m_form->setEndProgram([this](int status) { m_endedWith << status; });
    m_form->setReportFailure([this](const QString& message) { m_failures << message; });
    QString error;
    // The checks here return from makeForm() alone. A list that doesn't load leaves the test to go
    // on with a window that was never shown, so the first failure in the log is the one to look
    // at.
    QVERIFY2(m_form->load(path("pagelark.mdb"), &error), qPrintable(error));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Focus, access keys and the refresh on activation depend on an active window. Showing it
    // isn't enough, and activation comes through events, so it is asked for and then waited for.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

// Pins the window's fixed outline. Equal minimum and maximum sizes make it impossible to resize,
// so a control that grows has no room to gain and has to fit inside 356 by 214.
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
    // QIcon::pixmap() may give a smaller picture than asked for but doesn't scale one up, so an
    // exact 32 by 32 shows that the icon holds an image at least that large.
    QCOMPARE(m_form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // Nothing lies beyond the client area.
    for (QWidget* child : m_form->findChildren<QWidget*>()) {
        // Asked relative to the window, so a control on a tab page that isn't in front is left
        // out, as its page is hidden. Positions are mapped to the window first, since a child's
        // own coordinates count from its parent.
        if (child->isVisibleTo(m_form.get()))
            QVERIFY2(
                m_form->rect().contains(QRect(child->mapTo(m_form.get(), QPoint()), child->size())),
                qPrintable(child->objectName()));
    }
    // The single panel fills the whole status bar; the tests of cut texts measure against this
    // label's width.
    QCOMPARE(find<QLabel>("StatusBar1_panel1")->geometry(), find("StatusBar1")->rect());
    QCOMPARE(m_form->statusText(), QString());
}

// Compares the wording exactly, the '&' of the access keys included. That mark decides which
// letters work with Alt: A and D have one here, while "Begin Retrieval" has none.
void TestForm1::captionsAndTexts()
{
    QTabBar* tabs = find<QTabBar>("SSTab1_tabs");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QString("Program"));
    QCOMPARE(tabs->tabText(1), QString("Sites"));
    QCOMPARE(tabs->tabText(2), QString("About..."));
    QCOMPARE(tabs->shape(), QTabBar::RoundedWest);
    QCOMPARE(tabs->font().pointSizeF(), 8.25);
    // Which of the two is found depends on the fonts installed; their letters are equally wide, so
    // the layout stays the same with either.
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
    // For these two labels it is enough that they say something; their wording may change without
    // touching the test.
    QVERIFY(!find<QLabel>("Label3_1")->text().isEmpty());
    QVERIFY(!find<QLabel>("Label3_3")->text().isEmpty());
    const QPixmap picture = find<QLabel>("Image1")->pixmap();
    QCOMPARE(picture.size(), QSize(64, 46));
    QVERIFY(find<QPlainTextEdit>("Text1")->toPlainText().isEmpty());
}

// Tab 1 is in front at the start. Controls of the other two tabs exist already but are hidden,
// which is why tests that focus or click them in the user's way change the tab first.
void TestForm1::opensOnSitesWithFocusOnAdd()
{
    QCOMPARE(find<QTabBar>("SSTab1_tabs")->currentIndex(), 1);
    QVERIFY(find("Text2_0")->isVisible());
    QVERIFY(!find("Command1")->isVisible());
    QVERIFY(!find("Image1")->isVisible());
    QCOMPARE(QApplication::focusWidget(), find("Command2_0"));
}

// Walks the focus with the Tab key and compares the names it passes. Both walks end on the control
// they began with, which shows that the circle is closed and that no control outside the list has
// slipped in.
void TestForm1::focusOrder()
{
    const auto walk = [](int steps) {
        // The starting control is listed before the first key press, so n steps give n + 1 names:
        // seven presses on the Sites tab give eight.
        QStringList names{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < steps; ++i) {
            // Sent to whichever control has the focus now, not to a fixed one, so each press goes
            // on from where the last one led.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        return names;
    };
    QCOMPARE(walk(7), QStringList({"Command2_0", "Command2_1", "Text2_0", "Text2_1", "Check2_1",
                                   "Check2_0", "SSTab1_tabs", "Command2_0"}));
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    // Changing the tab in code doesn't put the focus on the tab row as a click would, so the start
    // of the second walk is set by hand.
    find("SSTab1_tabs")->setFocus();
    QCOMPARE(walk(4), QStringList({"SSTab1_tabs", "Command1", "Text1", "Check1", "SSTab1_tabs"}));
}

void TestForm1::accessKeys()
{
    // Sent to the window and not to a button, so that the key takes the way through Qt's shortcut
    // handling; a key given to the button directly would prove nothing about Alt.
    QTest::keyClick(m_form->windowHandle(), Qt::Key_A, Qt::AltModifier);
    // An access key presses its button as a click does, shown pressed for a moment first.
    QTRY_VERIFY(m_form->sites().cursor().onNew());
    QTest::keyClick(m_form->windowHandle(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(m_form->sites().cursor().currentRow(), 0); // the new record not kept
    // The second Alt+D is the first to touch a stored record. The one before it only dropped the
    // unsaved new record, so the count goes from 2 to 1 here and not earlier.
    QTest::keyClick(m_form->windowHandle(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(m_form->sites().count(), 1);
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 1);
}

// S, P and X belong to no caption with an access key. Two fields and the read-write Errors box are
// covered, as each of these text widgets handles an Alt key press of its own accord.
void TestForm1::altLetterOfNoControlTypesNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<char>("letter");
    QTest::newRow("Alt+S in the URL field") << "Text2_0" << 's';
    QTest::newRow("Alt+P in the URL field") << "Text2_0" << 'p';
    QTest::newRow("Alt+X in the OutFile field") << "Text2_1" << 'x';
    QTest::newRow("Alt+S in the Errors box") << "Text1" << 's';
}

void TestForm1::altLetterOfNoControlTypesNothing()
{
    QFETCH(QString, field);
    QFETCH(char, letter);
    // The Errors box lies on the Program tab, and a hidden widget can't take the focus.
    if (field == "Text1")
        clickTab(0);
    QWidget* widget = find(field.toLatin1().constData());
    widget->setFocus();
    // Reads either kind of text widget; the cast to QLineEdit gives null for the Errors box, which
    // then takes the second way.
    const auto text = [&] {
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        return qobject_cast<QPlainTextEdit*>(widget)->toPlainText();
    };
    const QString before = text();
    // The file is compared too, so that a key that types nothing but still counts as a finished
    // edit wouldn't pass.
    const QStringList storedBefore = stored();
    QTest::keyClick(m_form->windowHandle(), letter, Qt::AltModifier);
    QTest::keyClick(m_form->windowHandle(), letter, Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(text(), before);
    QCOMPARE(stored(), storedBefore);
    QCOMPARE(QApplication::focusWidget(), widget);
    // The letter alone still types.
    QTest::keyClick(m_form->windowHandle(), letter);
    QCOMPARE(text(), before + QChar::fromLatin1(letter));
}

void TestForm1::recordKeysActWhileSitesIsShown_data()
{
    QTest::addColumn<int>("tab");       // shown with a click on it
    QTest::addColumn<QString>("focus"); // empty: where the click on the tab left it
    QTest::addColumn<QString>("key");
    // The list has three records and the cursor starts at row 0, so 1 means one record on, 2 the
    // last record, and 0 that the key moved nothing because another tab was in front.
    QTest::addColumn<int>("rowAfter");
    QTest::newRow("Page Down on the tab row after clicking Sites") << 1 << ""
                                                                   << "PgDown" << 1;
    QTest::newRow("Ctrl+End on the tab row after clicking Sites") << 1 << ""
                                                                  << "Ctrl+End" << 2;
    QTest::newRow("Page Down on the Delete button") << 1 << "Command2_1"
                                                    << "PgDown" << 1;
    QTest::newRow("Ctrl+End on a check box") << 1 << "Check2_0"
                                             << "Ctrl+End" << 2;
    QTest::newRow("Page Down while Program is shown") << 0 << ""
                                                      << "PgDown" << 0;
    QTest::newRow("Ctrl+End in the Errors box") << 0 << "Text1"
                                                << "Ctrl+End" << 0;
    QTest::newRow("Page Down while About is shown") << 2 << ""
                                                    << "PgDown" << 0;
}

void TestForm1::recordKeysActWhileSitesIsShown()
{
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(QString, key);
    QFETCH(int, rowAfter);
    makeForm(threeRecords());
    if (tab == 1)
        clickTab(0); // so that the click below changes the tab, as a user's would
    clickTab(tab);
    // An empty focus column leaves the focus on the tab row, the state a user is in right after
    // clicking a tab; the check in the other branch makes sure that this really is where the key
    // arrives.
    if (!focus.isEmpty())
        find(focus.toLatin1().constData())->setFocus();
    else
        QCOMPARE(QApplication::focusWidget(), find("SSTab1_tabs"));
    // Sent to the window, so the key has to be picked up whichever control holds the focus.
    QTest::keySequence(m_form->windowHandle(), QKeySequence(key));
    QCOMPARE(m_form->sites().cursor().currentRow(), rowAfter);
}

void TestForm1::addAndDeleteLeaveTheFocusWhereItWas_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<char>("button"); // 'a' or 'd'
    QTest::addColumn<bool>("byKey");  // Alt and its letter, else a click on the button
    QTest::newRow("Add clicked") << "Command2_0" << 'a' << false;
    QTest::newRow("Alt+A on the Delete button") << "Command2_1" << 'a' << true;
    QTest::newRow("Alt+A on a check box") << "Check2_1" << 'a' << true;
    QTest::newRow("Alt+A in the OutFile field") << "Text2_1" << 'a' << true;
    QTest::newRow("Alt+D in the OutFile field") << "Text2_1" << 'd' << true;
    QTest::newRow("Alt+D on a check box") << "Check2_0" << 'd' << true;
}

// Add and Delete act from a button or a key, and the control that had the focus before has to have
// it afterwards. For the row where Add is clicked, that control is the button itself.
void TestForm1::addAndDeleteLeaveTheFocusWhereItWas()
{
    QFETCH(QString, focus);
    QFETCH(char, button);
    QFETCH(bool, byKey);
    // Starts on the second record so that row 0 after a Delete is a real move and not the place
    // the cursor was in anyway.
    m_form->sites().cursor().setCurrentRow(1);
    QWidget* focused = find(focus.toLatin1().constData());
    focused->setFocus();
    if (byKey)
        QTest::keyClick(m_form->windowHandle(), button, Qt::AltModifier);
    else
        QTest::mouseClick(find(button == 'a' ? "Command2_0" : "Command2_1"), Qt::LeftButton);
    // Add shows a new record, which no file holds yet.
    QTRY_VERIFY(button == 'a' ? m_form->sites().cursor().onNew() : m_form->sites().count() == 1);
    // A record just added isn't in count() until it is stored: two records stay two after Add, and
    // become one after Delete.
    QCOMPARE(m_form->sites().count(), button == 'a' ? 2 : 1);
    if (button == 'd')
        QCOMPARE(m_form->sites().cursor().currentRow(), 0);
    QCOMPARE(QApplication::focusWidget(), focused);
}

void TestForm1::fieldsFollowTheCursorAndWriteThrough()
{
    auto* url = find<QLineEdit>("Text2_0");
    auto* outFile = find<QLineEdit>("Text2_1");
    auto* strip = find<QCheckBox>("Check2_1");
    auto* append = find<QCheckBox>("Check2_0");
    QCOMPARE(url->text(), QString("http://one/"));
    QCOMPARE(outFile->text(), QString("one.txt"));
    // The first record holds Append -1 and StripHTML 0: a nonzero value of either sign shows as a
    // tick.
    QVERIFY(append->isChecked() && !strip->isChecked());

    find("Data1")->findChild<QToolButton*>("next")->click();
    QCOMPARE(url->text(), QString("http://two/"));
    QVERIFY(!append->isChecked() && strip->isChecked());

    typeInto("Text2_0", "x");
    // Clicked 6 pixels in, on the box itself, because the middle of a check box wider than its
    // caption can lie outside the part that reacts. The click also takes the focus from the URL
    // field, which finishes the edit typed just before.
    QTest::mouseClick(append, Qt::LeftButton, {}, QPoint(6, append->height() / 2));
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(6, strip->height() / 2));
    // In the file at once, before the record is left.
    const QVector<Row> rows = SiteListFixture::read(path("pagelark.mdb"));
    QCOMPARE(rows[1].url.toString(), QString("http://two/x"));
    // Ticking wrote 1 over 0 here and unticking wrote 0 over 1 in the line below; the record's URL
    // went in as well, though Enter was never pressed.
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

// Takes Add and Delete through their three cases in turn: a new record dropped before it was
// stored, a stored record without URL, and a stored record with one. Each has its own wording in
// the notice.
void TestForm1::addThenDelete()
{
    find("Data1")->findChild<QToolButton*>("last")->click();
    // click() in code acts at once, so the state can be checked on the next line; a press of Alt+A
    // needs a wait for the button to be let go.
    find<QPushButton>("Command2_0")->click();
    QVERIFY(m_form->sites().cursor().onNew());
    QVERIFY(find<QLineEdit>("Text2_0")->text().isEmpty() && find("Text2_0")->isEnabled());
    QVERIFY(!find<QCheckBox>("Check2_1")->isChecked());
    // Still two records in the file: adding shows an empty record in the window and writes
    // nothing.
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 2);
    QTest::keySequence(m_form->windowHandle(), QKeySequence("PgDown")); // nothing follows it
    QVERIFY(m_form->sites().cursor().onNew());

    // Deleting the new record only forgets it.
    find<QPushButton>("Command2_1")->click();
    QCOMPARE(m_form->sites().cursor().currentRow(), 0);
    QCOMPARE(find<QLineEdit>("Text2_0")->text(), QString("http://one/"));
    QCOMPARE(SiteListFixture::read(path("pagelark.mdb")).size(), 2);
    QVERIFY2(noticeIs("The new record, which was not saved yet, was not kept"),
             qPrintable(m_form->noticeText()));
    // A stored one goes from the file.
    makeForm({{"http://one/", "one.txt", 0, 0},
              {QVariant(), QVariant(), QVariant(), QVariant()},
              {"http://three/", "three.txt", 0, 0}});
    // Row 1 is the record whose four fields are NULL. It can be reached and deleted like any
    // other, and the notice calls it "a record without URL" since it has no address to name.
    m_form->sites().cursor().setCurrentRow(1);
    find<QPushButton>("Command2_1")->click();
    QCOMPARE(m_form->sites().cursor().currentRow(), 0); // the first of what remains
    QVERIFY2(noticeIs("Deleted record 2, a record without URL"), qPrintable(m_form->noticeText()));
    // The notice names the record deleted, not the one shown now.
    find("Data1")->findChild<QToolButton*>("last")->click();
    find<QPushButton>("Command2_1")->click();
    QCOMPARE(stored(), QStringList({"http://one/ | one.txt"}));
    QVERIFY2(noticeIs("Deleted record 2, the record for http://three/;"),
             qPrintable(m_form->noticeText()));
}

// Follows a whole run of two records, one that arrives and one that the server doesn't know,
// through the status line, the output files, the Errors box and the cursor.
void TestForm1::runFromBeginRetrieval()
{
    TestHttpServer server;
    // The delay keeps the run waiting for its first page, so that the state of the window during a
    // wait can be looked at from the handler below.
    server.routeLate("/good", "<b>bold</b>", 300);
    makeForm({{server.url("/good"), path("good.txt"), 0, 1},
              {server.url("/gone"), path("gone.txt"), 0, 0}});
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    // Set up before the click, since the first status texts are sent while the click is still
    // being handled.
    QSignalSpy statuses(m_form.get(), &Form1::statusTextChanged);
    bool allEnabled = false;
    int shownWhileWaiting = -1;
    // Called while the run waits for "/good". The results are kept in variables and checked after
    // the run, because a failed check in a lambda would return from the lambda alone.
    connect(&server, &TestHttpServer::requestReceived, this, [&](const QByteArray& requested) {
        if (requested != "/good")
            return;
        // Begins false, is set true here and then cleared by the first disabled child, so the
        // final check fails both when a control is disabled and when the request never came.
        allEnabled = true;
        for (QWidget* child : m_form->findChildren<QWidget*>())
            allEnabled = allEnabled && child->isEnabled();
        shownWhileWaiting = m_form->sites().cursor().currentRow();
    });
    QTest::mouseClick(find<QPushButton>("Command1"), Qt::LeftButton);

    QStringList seen;
    for (const QList<QVariant>& call : statuses)
        seen << call.at(0).toString();
    // The order and the number of the texts are fixed. "Retrieved" follows the page that failed
    // too: that text marks the end of a record's turn, and the failure itself is told in the
    // Errors box.
    QCOMPARE(seen,
             QStringList({"Seeking connection...", "Beginning retrieval of " + server.url("/good"),
                          "Retrieved " + server.url("/good"),
                          "Beginning retrieval of " + server.url("/gone"),
                          "Retrieved " + server.url("/gone"), "Finished retrieval!"}));
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    QVERIFY(allEnabled);
    QCOMPARE(shownWhileWaiting, 0);
    // StripHTML was 1 for this record, so "<b>bold</b>" loses its tags, and the page is followed
    // by CR LF. The failed page below leaves no file at all, not an empty one.
    QCOMPARE(SiteListFixture::fileBytes(path("good.txt")), QByteArray("bold\r\n"));
    QVERIFY(!QFile::exists(path("gone.txt")));
    const QStringList errors = find<QPlainTextEdit>("Text1")->toPlainText().split('\n');
    // One heading for the run and one indented line for the single failure; the page that arrived
    // adds nothing.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].startsWith("Run of "), qPrintable(errors[0]));
    QVERIFY2(errors[1].startsWith("  " + server.url("/gone") + ": ") && errors[1].contains("404"),
             qPrintable(errors[1]));
    QVERIFY(m_endedWith.isEmpty());
    QVERIFY(m_failures.isEmpty());
    // The run leaves the cursor past the end: nothing to type into until a record is chosen.
    QVERIFY(m_form->sites().cursor().atEnd());
    QVERIFY(!find("Text2_0")->isEnabled() && !find("Check2_0")->isEnabled());
}

void TestForm1::closingDuringARunWaitsForThePagesHanded()
{
    // The first record's output is a FIFO whose reader takes the page slowly, so that its write
    // is under way when the window is closed: the program may end only once all of it is
    // through, as it would have, written before the close was taken, one record at a time.
    const QString fifo = path("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // O_NONBLOCK is needed twice: a plain open for reading would wait here until something opens
    // the FIFO for writing, and a blocking read later would keep the thread from seeing that it
    // should stop.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    // Shared between the reader thread and the main thread without a lock, hence atomic.
    std::atomic<qint64> received{0};
    std::atomic<bool> stop{false};
    std::thread slowReader([&] {
        char buffer[8192];
        while (!stop) {
            // At most 8 KiB every 10 ms, so 256 KiB takes at least 32 turns. With no writer, or
            // nothing in the pipe, the result is 0 or -1 and isn't counted.
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0)
                received += got;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Called from the hook at the program's end and again from the guard; exchange() lets the
    // first caller alone join the thread, as a thread can't be joined twice.
    const auto stopReader = [&] {
        if (!stop.exchange(true))
            slowReader.join();
    };
    // Destroying a std::thread that was not joined ends the process, so the guard has to cover the
    // returns of failed checks as well. The descriptor is closed after the join, when nothing
    // reads from it any more.
    const auto endReader = qScopeGuard([&] {
        stopReader();
        ::close(reader);
    });
    // Larger than a pipe's usual 64 KiB buffer, so the write can't be finished in one go and is
    // still under way when the first bytes are seen.
    const QByteArray page(qsizetype{256} * 1024, 'p'); // some 300 ms through the reader
    TestHttpServer server;
    server.route("/big", 200, page);
    server.routeLate("/late", "late", 1500);
    makeForm({{server.url("/big"), fifo, 0, 0}, {server.url("/late"), path("late.txt"), 0, 0}});
    // What was written by the time the program would end: read, or in the pipe still.
    qint64 writtenAtEnd = -1;
    // Measures at the very moment the program would end. The reader is stopped first, so that no
    // byte can move from the pipe into the count between the two readings.
    m_form->setEndProgram([&](int status) {
        m_endedWith << status;
        stopReader();
        int inPipe = 0;
        ::ioctl(reader, FIONREAD, &inPipe);
        // Bytes already read plus bytes waiting in the pipe make up what had been written, however
        // far the slow reader had come.
        writtenAtEnd = received + inPipe;
    });
    // Runs in the event loop inside the run, since the click that starts the run doesn't return
    // before it is over. It looks every millisecond and closes the window at the first byte
    // received.
    QTimer closeOnceUnderWay;
    connect(&closeOnceUnderWay, &QTimer::timeout, this, [&] {
        if (received == 0)
            return;
        // Stopped before close(), which may itself let events through; otherwise the window could
        // be closed a second time.
        closeOnceUnderWay.stop();
        m_form->close();
    });
    closeOnceUnderWay.start(1);
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_endedWith, QList<int>({0}));
    // The page's 262144 bytes and the CR LF after it, 262146 together. A smaller number would mean
    // that the program ended in the middle of a page.
    QCOMPARE(writtenAtEnd, page.size() + 2);
}

// An empty list has nothing to fetch and nothing to fail, so the run ends at once with status 0.
// The box is ticked in code here; the test after the next data table clicks it.
void TestForm1::exitOnCompletionEndsTheProgram()
{
    makeForm({});
    find<QCheckBox>("Check1")->setChecked(true);
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_endedWith, QList<int>({0}));
}

void TestForm1::exitOnCompletionEndsAsTheUnattendedRunWould_data()
{
    QTest::addColumn<QVector<Row>>("rows"); // "/x" stands for a page of the test's server
    // As the rows show: 0 when the pages were written, 2 when a page failed but the run went
    // through, 1 when the run stopped at a record it can't use. In the last row both happen, and 1
    // takes precedence while both lines are still said.
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines"); // what stderr holds, line by line
    QTest::newRow("every page written")
        << QVector<Row>{{"/a", "a.txt", 0, 0}} << 0 << QStringList();
    QTest::newRow("a page not found")
        << QVector<Row>{{"/a", "a.txt", 0, 0}, {"/gone", "gone.txt", 0, 0}, {"/a", "b.txt", 0, 0}}
        << 2 << QStringList{"pagelark: /gone: *404*"};
    QTest::newRow("a page not found, then a record without URL")
        << QVector<Row>{{"/gone", "gone.txt", 0, 0}, {QVariant(), "b.txt", 0, 0}} << 1
        << QStringList{"pagelark: /gone: *404*",
                       "pagelark: Record 2 of the site list has no URL; *pagelark-sites*"};
}

void TestForm1::exitOnCompletionEndsAsTheUnattendedRunWould()
{
    QFETCH(QVector<Row>, rows);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    // The server's address isn't known until it exists, so the rows carry bare paths and are
    // completed in the loop below.
    TestHttpServer server;
    server.route("/a", 200, "a");
    for (Row& row : rows) {
        // A NULL URL has to stay NULL, as it is what stops the run; completing it would turn it
        // into a valid address.
        if (!row.url.isNull())
            row.url = server.url(row.url.toString());
        row.outFile = path(row.outFile.toString());
    }
    makeForm(rows);
    // Begins after the window is built, so that only what is said from here on is compared with
    // the expected lines.
    StderrCapture err;
    clickTab(0);
    QTest::mouseClick(find("Check1"), Qt::LeftButton, {}, QPoint(6, find("Check1")->height() / 2));
    QTest::mouseClick(find("Command1"), Qt::LeftButton);
    // Taking the text ends the capture before the first check, so that a failure message reaches
    // the real stderr. Empty lines are dropped.
    const QStringList said = QString::fromLocal8Bit(err.take()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(m_endedWith, QList<int>({status}));
    QVERIFY(m_failures.isEmpty()); // nobody is there to press OK
    // Checked before the loop, which takes said[i] for each expected line and would otherwise read
    // beyond the end.
    QCOMPARE(said.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QString pattern = lines[i];
        // "pagelark: /gone: *404*" becomes the same line with the full address of this test's
        // server in it.
        pattern.replace("/gone", server.url("/gone"));
        // The wildcard is turned into a regular expression that may match anywhere in the line.
        // Its '*' doesn't cross a '/', so a longer pattern over text with a path in it needs the
        // slash written out.
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                        pattern, QRegularExpression::UnanchoredWildcardConversion))
                     .match(said[i])
                     .hasMatch(),
                 qPrintable(said[i]));
    }
}

void TestForm1::noticeGoesWithTheRecordItWasAbout_data()
{
    // Either the object name of an arrow of the record bar or a key sequence; the test tries the
    // first and falls back to the second.
    QTest::addColumn<QString>("how"); // how the user leaves the record
    QTest::newRow("Page Down") << "PgDown";
    QTest::newRow("the next arrow") << "next";
    QTest::newRow("Ctrl+Home") << "Ctrl+Home";
}

void TestForm1::noticeGoesWithTheRecordItWasAbout()
{
    QFETCH(QString, how);
    makeForm(threeRecords());
    stopWatching();
    m_form->sites().cursor().setCurrentRow(1);
    SiteListFixture::exec(list(), {"UPDATE Sites SET OutFile = 'new.txt' WHERE rowid = 2"});
    // The file's record no longer matches what the window shows, so the edit is refused and a
    // notice about this record appears, which is what the test needs to see go away.
    enterInto("Text2_0", "x");
    QVERIFY2(noticeIs("another program changed"), qPrintable(m_form->noticeText()));
    // findChild() gives null for "PgDown" and "Ctrl+Home", as no arrow bears such a name; those
    // are then sent as keys.
    if (auto* arrow = find("Data1")->findChild<QToolButton*>(how))
        arrow->click();
    else
        QTest::keySequence(m_form->windowHandle(), QKeySequence(how));
    // Page Down and the next arrow lead to row 2, Ctrl+Home to row 0; without this check a key
    // that did nothing could pass for a notice that stayed away.
    QVERIFY(m_form->sites().cursor().currentRow() != 1);
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
    QVERIFY(find<QLabel>("Label4")->text().isEmpty());
}

void TestForm1::noticeAfterARunTellsWhereTheListStands_data()
{
    // The number of records decides the wording: plural, singular, and a text of its own for the
    // empty list, where there is no last record for Page Up to show.
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("notice");
    QTest::newRow("three records")
        << 3 << "No record is current (3 records). Page Up shows the last.";
    QTest::newRow("one record") << 1 << "No record is current (1 record). Page Up shows the last.";
    QTest::newRow("an empty list") << 0 << "No record is current: the list is empty.";
}

void TestForm1::noticeAfterARunTellsWhereTheListStands()
{
    QFETCH(int, records);
    QFETCH(QString, notice);
    TestHttpServer server;
    server.route("/a", 200, "a");
    // The same record as many times over, each appending to one file, as only the count matters
    // here.
    makeForm(QVector<Row>(records, {server.url("/a"), path("a.txt"), 1, 0}));
    stopWatching();
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    QVERIFY(m_form->sites().cursor().atEnd());
    // Compared with the label itself and not with the longer notice behind it, so these texts also
    // have to fit into the line uncut.
    QCOMPARE(find<QLabel>("Label4")->text(), notice);
    if (records == 0)
        return;
    // Another program adds a record: the count follows.
    SiteListFixture::exec(list(), {"INSERT INTO Sites VALUES ('http://x/', 'x.txt', 0, 0)"});
    m_form->sites().refreshIfChanged();
    // With three records at the start the notice now has to speak of 4; the cursor is still past
    // the end, so the place where the run left the list goes on being told.
    QVERIFY2(noticeIs(QString("list has %1 records").arg(records + 1)),
             qPrintable(m_form->noticeText()));
    QTest::keySequence(m_form->windowHandle(), QKeySequence("PgUp"));
    // Page Up goes to the last record, which is the one just added: after 3 records became 4, its
    // row is 3, the old count.
    QCOMPARE(m_form->sites().cursor().currentRow(), records);
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
    // Past the end again, but not by a run: the blank tab needs no words then.
    m_form->sites().cursor().setCurrentRow(-1);
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
}

void TestForm1::noticeTellsTheRecordsLastResult()
{
    TestHttpServer server;
    server.route("/a", 200, "a");
    // The first record fails, since "/gone" has no route and gets a 404, and the other two are
    // written. Each record is then visited to see its own result and not the run's last one.
    makeForm({{server.url("/gone"), path("gone.txt"), 0, 0},
              {server.url("/a"), path("a.txt"), 0, 0},
              {server.url("/a"), path("b.txt"), 0, 0}});
    stopWatching();
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    m_form->sites().cursor().setCurrentRow(0);
    QVERIFY2(noticeIs("Last try ") && noticeIs(" failed: the server answered HTTP 404 Not Found"),
             qPrintable(m_form->noticeText()));
    m_form->sites().cursor().setCurrentRow(1);
    // The page "a" and its CR LF make the 3 bytes: the size told is that of what was written, not
    // of what the server sent.
    QVERIFY2(noticeIs("Last retrieved ") && noticeIs(", 3 bytes"),
             qPrintable(m_form->noticeText()));
    // Edited since: what the run found was of another record.
    QVERIFY(m_form->sites().setField(2, SiteRecord::OutFile, path("c.txt")));
    m_form->sites().cursor().setCurrentRow(2);
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
}

// Each of these records is stored although a run can't succeed with it; the warning comes beside
// the saving and doesn't prevent it. The last row, with nothing to warn of, shows that the line
// stays empty for an ordinary record.
void TestForm1::storingWarnsOfWhatARunCanOnlyFailAt_data()
{
    QTest::addColumn<QString>("field");  // Text2_0 (URL) or Text2_1 (OutFile), or "new" for a
                                         // record added with Alt+A and given a URL alone
    QTest::addColumn<QString>("typed");  // replaces the field's text
    QTest::addColumn<QString>("stored"); // the record afterwards, "URL | OutFile"
    QTest::addColumn<QString>("brief");  // what the line shows; empty: nothing
    QTest::addColumn<QString>("full");   // and its tooltip
    QTest::newRow("a new record given a URL and no OutFile")
        << "new"
        << "http://new/"
        << "http://new/ | NULL"
        << "Saved, but with no OutFile every run stops at this record."
        << "This record has a URL and no OutFile: every run stops at it";
    QTest::newRow("the OutFile emptied")
        << "Text2_1"
        << ""
        << "http://one/ | "
        << "Saved, but with no OutFile every run stops at this record."
        << "has a URL and no OutFile";
    // The URL keeps its trailing blank, so two blanks stand before the '|' in the expected text:
    // the typed one and the separator's.
    QTest::newRow("a URL ending with a blank, stored as typed")
        << "Text2_0"
        << "http://one/ "
        << "http://one/  | one.txt"
        << "Saved as typed, but the URL begins or ends with a blank."
        << "every run fails to fetch it";
    // No shell is at work on an OutFile, so '~' stays a plain character. The longer notice offers
    // the path under the home folder that was probably meant, worked out here with QDir::home() so
    // that it fits any machine.
    QTest::newRow("an OutFile beginning with ~")
        << "Text2_1"
        << "~/one.txt"
        << "http://one/ | ~/one.txt"
        << "Saved, but OutFile begins with '~', a folder called '~'."
        << "give the full path, " + QDir::home().absoluteFilePath("one.txt");
    // Linux filesystems in common use take up to 255 bytes for one name, so 300 is too long
    // wherever the test runs. The letters are plain ASCII, one byte each.
    const QString longName = QString(300, 'n');
    QTest::newRow("an OutFile longer than the filesystem takes")
        << "Text2_1" << longName << "http://one/ | " + longName
        << "Saved, but OutFile's name is longer than the filesystem takes."
        << "its last part is 300 bytes long";
    QTest::newRow("a record a run can write") << "Text2_1"
                                              << "other.txt"
                                              << "http://one/ | other.txt"
                                              << ""
                                              << "";
}

void TestForm1::storingWarnsOfWhatARunCanOnlyFailAt()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, brief);
    QFETCH(QString, full);
    stopWatching();
    // Reads the columns as they are stored, because the table tells a missing OutFile ("NULL")
    // from one that was emptied (nothing after the '|').
    OtherProgram other(list());
    QString name = field;
    if (field == "new") {
        QTest::keyClick(m_form->windowHandle(), 'a', Qt::AltModifier);
        // Waits for an empty field and not merely for an enabled one: before the button acts, the
        // first record's URL is still shown in a field that is enabled too.
        QTRY_VERIFY(find<QLineEdit>("Text2_0")->isEnabled() &&
                    find<QLineEdit>("Text2_0")->text().isEmpty());
        name = "Text2_0";
    }
    auto* edit = find<QLineEdit>(name.toLatin1().constData());
    edit->setFocus();
    // Clears the field with keys as a user would, so the window sees an edit. With an empty
    // "typed" this is the whole edit, and the Enter that follows finishes it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier); // the whole text, replaced
    QTest::keyClick(edit, Qt::Key_Backspace);
    enterInto(name.toLatin1().constData(), typed);
    const QStringList rows = other.select("SELECT URL, OutFile FROM Sites ORDER BY rowid");
    // The list starts with two records, so the added one is at index 2; otherwise the first record
    // was edited. value() gives empty text for a missing row, which then fails as a comparison.
    QCOMPARE(rows.value(field == "new" ? 2 : 0), stored);
    QCOMPARE(find<QLabel>("Label4")->text().isEmpty(), brief.isEmpty());
    // The line may have been cut to fit, so its "…" is taken out and the rest has to be the
    // beginning of the full sentence. An empty line would pass this too, which is why the check
    // above it comes first.
    QVERIFY2(brief.startsWith(find<QLabel>("Label4")->text().remove(QChar(0x2026))),
             qPrintable(find<QLabel>("Label4")->text()));
    QVERIFY2(noticeIs(brief.isEmpty() ? QString() : full), qPrintable(m_form->noticeText()));
    QVERIFY(m_failures.isEmpty());
}

// Sets the sources of a notice against each other one by one. From the strongest to the weakest
// they are: an edit not saved yet or just saved, a wait of the run, and the place where the last
// run left the list.
void TestForm1::noticeShowsTheFirstThatHasSomethingToSay()
{
    makeForm(threeRecords());
    stopWatching();
    find<QPushButton>("Command1")->click(); // the pages fail; the run ends past the end
    const QString ended = "no record is current";
    QVERIFY2(noticeIs(ended), qPrintable(m_form->noticeText()));
    // The window is what a run reports its progress to. Calling that interface directly brings
    // about a wait for process 123 without needing a second process.
    RunHost& host = *m_form;
    host.waitingForAnotherRun("Waiting for another run of this list (process 123) to end.");
    QVERIFY2(noticeIs("process 123"), qPrintable(m_form->noticeText()));
    {
        OtherProgram other(list());
        other.exec("BEGIN EXCLUSIVE");
        // Works under the exclusive lock because adding writes nothing. The new record has nothing
        // to say of itself, so the wait goes on showing.
        find<QPushButton>("Command2_0")->click(); // a new record is current, nothing written
        QVERIFY2(noticeIs("process 123"), qPrintable(m_form->noticeText()));
        // Now there is something to write, and the lock refuses it: the user's unsaved text comes
        // before the run's wait.
        enterInto("Text2_0", "http://new/");
        QVERIFY2(noticeIs("Not saved yet"), qPrintable(m_form->noticeText()));
        other.exec("COMMIT");
    }
    // Comes some time after the lock has gone, when the window has tried again by itself, although
    // its watch timer is stopped; hence the wait.
    QTRY_VERIFY2(noticeIs("Saved: the site list is free again."), qPrintable(m_form->noticeText()));
    // An empty text ends the wait. It takes away nothing but its own message, so "Saved" is still
    // there.
    host.waitingForAnotherRun({});
    QVERIFY2(noticeIs("Saved"), qPrintable(m_form->noticeText()));
    find<QPushButton>("Command2_0")->click(); // another record shown: nothing to say of it
    QVERIFY(m_form->sites().cursor().onNew());
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
    host.waitingForAnotherRun("Waiting for another run of this list (process 123) to end.");
    QVERIFY2(noticeIs("process 123"), qPrintable(m_form->noticeText()));
    // The wait is over once the run fetches.
    host.retrievalBegun("http://one/");
    // No empty text was sent this time: the beginning of a retrieval is enough to end a wait.
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
}

void TestForm1::waitsShowInTheStatusLineToo()
{
    // Begin Retrieval is on the Program tab: a wait of the run shows there too, in the status
    // line, and the status comes back when the wait is over.
    makeForm(threeRecords());
    auto* panel = find<QLabel>("StatusBar1_panel1");
    RunHost& host = *m_form;
    m_form->setStatusText("Beginning retrieval of http://one/");
    host.retrievalBegun("http://one/");
    const QString wait = "waiting 4 s to try again (try 2): refused";
    host.waitingToTryAgain(wait);
    // The status panel puts the address given to retrievalBegun() before the wait, as the wait's
    // own text doesn't say which record it is about.
    QCOMPARE(panel->text(), "http://one/: " + wait); // the record that waits
    // statusText() goes on giving the status beneath the wait; only the panel shows the wait. That
    // is how the old text can come back when the wait ends.
    QCOMPARE(m_form->statusText(), QString("Beginning retrieval of http://one/"));
    host.waitingToTryAgain({});
    QCOMPARE(panel->text(), QString("Beginning retrieval of http://one/"));
    QVERIFY(panel->toolTip().isEmpty());
    host.waitingForAnotherRun("waiting for another run of this list (process 123)");
    // No address stands before this one, although a record was begun earlier: a wait for another
    // run concerns the whole list.
    QCOMPARE(panel->text(), QString("waiting for another run of this list (process 123)"));
    host.retrievalBegun("http://one/");
    QCOMPARE(panel->text(), QString("Beginning retrieval of http://one/"));
}

void TestForm1::waitNamesTheRecordAndCutsAfterAWord_data()
{
    QTest::addColumn<QString>("address"); // empty: a wait for another run
    QTest::addColumn<QString>("wait");
    // These two say what has to survive the cutting: true means the part is shown in full, false
    // that "…" has to stand in it.
    QTest::addColumn<bool>("addressWhole");
    QTest::addColumn<bool>("waitWhole");
    const QString retry = "waiting 1 s to try again (try 2): ";
    const QString longAddress = "http://example.org/" + QString(200, 'a') + "/end.html";
    QTest::newRow("a short reason fits whole")
        << "http://one/" << retry + "refused" << true << true;
    QTest::newRow("a long reason is cut after a word")
        << "http://one/"
        << retry + "the server answered HTTP 503 Service Unavailable, and then said a great "
                   "deal more"
        << true << false;
    QTest::newRow("a long address is cut in its middle, the reason kept")
        << longAddress << retry + "HTTP 503" << false << true;
    QTest::newRow("both long") << longAddress
                               << retry + "the server answered HTTP 503 Service Unavailable"
                               << false << false;
    QTest::newRow("a reason of one long word")
        << "http://one/" << retry + QString(300, 'w') << true << false;
    QTest::newRow("a long wait for another run, no address")
        << ""
        << "waiting for another run of this list (process 123, started by pagelark /Q "
           "from cron an hour ago)"
        << true << false;
}

void TestForm1::waitNamesTheRecordAndCutsAfterAWord()
{
    QFETCH(QString, address);
    QFETCH(QString, wait);
    QFETCH(bool, addressWhole);
    QFETCH(bool, waitWhole);
    auto* panel = find<QLabel>("StatusBar1_panel1");
    RunHost& host = *m_form;
    // A wait is drawn over some status text, as in a real run; what is checked below has to be the
    // wait and not this.
    m_form->setStatusText("Beginning retrieval of " + address);
    if (address.isEmpty()) {
        host.waitingForAnotherRun(wait);
    } else {
        host.retrievalBegun(address);
        host.waitingToTryAgain(wait);
    }
    const QString whole = address.isEmpty() ? wait : address + ": " + wait;
    const QString drawn = panel->text();
    // Measured with the panel's own font and width, so the test doesn't depend on how wide the
    // letters are on a given machine.
    QVERIFY2(panel->fontMetrics().horizontalAdvance(drawn) <= panel->contentsRect().width(),
             qPrintable(drawn));
    // The tooltip holds the whole text when something was cut, and is empty when nothing was, so
    // that it doesn't repeat what can be read anyway.
    QCOMPARE(panel->toolTip(), drawn == whole ? QString() : whole);
    QString drawnWait = drawn;
    if (!address.isEmpty()) {
        const qsizetype joint = drawn.indexOf(": waiting");
        QVERIFY2(joint > 0, qPrintable(drawn));
        const QString drawnAddress = drawn.left(joint);
        drawnWait = drawn.mid(joint + 2);
        if (addressWhole) {
            QCOMPARE(drawnAddress, address);
        } else {
            // Its host and its last part, "…" between.
            const qsizetype dots = drawnAddress.indexOf(QChar(0x2026));
            QVERIFY2(dots > 5, qPrintable(drawnAddress));
            // The parts on both sides of the "…" have to come from the real address, and be more
            // than five characters each, so that both the host and the end of the path can be
            // recognised.
            QVERIFY2(address.startsWith(drawnAddress.left(dots)) &&
                         address.endsWith(drawnAddress.mid(dots + 1)) &&
                         drawnAddress.mid(dots + 1).size() > 5,
                     qPrintable(drawnAddress));
        }
    }
    if (waitWhole) {
        QCOMPARE(drawnWait, wait);
        return;
    }
    QVERIFY2(drawnWait.endsWith(QChar(0x2026)), qPrintable(drawnWait));
    // Without its "…", what is left has to be an unchanged beginning of the wait, longer than ten
    // characters so that it says something.
    const QString kept = drawnWait.chopped(1);
    QVERIFY2(kept.size() > 10 && wait.startsWith(kept), qPrintable(drawnWait));
    // Cut where a word ends, unless the first word alone is wider than the line.
    const QChar next = wait.at(kept.size());
    // The character after the cut shows whether a word ended there: a blank or a punctuation mark
    // does. A kept part without a single blank is allowed to end inside a word.
    QVERIFY2(next.isSpace() || QString(",;:").contains(next) || !kept.contains(' '),
             qPrintable(drawnWait));
    // The wait keeps all of the line that the address leaves it: one more word would not fit.
    if (kept.contains(' ')) {
        // Finds the end of the next word. If "... the server" was kept, the first search finds the
        // blank after "server" and the second the one after "answered", so the longer text tried
        // below ends in "answered…". With no further blank the whole wait is taken.
        const qsizetype nextEnd = wait.indexOf(' ', wait.indexOf(' ', kept.size()) + 1);
        const QString longer = drawn.left(drawn.size() - drawnWait.size()) +
                               wait.left(nextEnd < 0 ? wait.size() : nextEnd) + QChar(0x2026);
        // One more word has to be too wide, otherwise the line was cut too early. Twice the
        // label's margin is taken off the width, which leaves that much slack to the way the
        // available room is worked out.
        QVERIFY2(panel->fontMetrics().horizontalAdvance(longer) >
                     panel->contentsRect().width() - 2 * panel->margin(),
                 qPrintable(longer));
    }
}

void TestForm1::longStatusTextIsCutInTheMiddle_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("cut");
    QTest::newRow("a text that fits") << "Retrieved http://example.org/" << false;
    QTest::newRow("a long address")
        << "Beginning retrieval of http://example.org/" + QString(200, 'a') + "/end.html" << true;
    // The '!' makes the end of the text different from its middle; with nothing but the same
    // letter, any piece would pass for the true end.
    QTest::newRow("one long word") << QString(400, 'w') + "!" << true;
}

void TestForm1::longStatusTextIsCutInTheMiddle()
{
    QFETCH(QString, status);
    QFETCH(bool, cut);
    m_form->setStatusText(status);
    QCOMPARE(m_form->statusText(), status); // the text itself stays whole
    auto* panel = find<QLabel>("StatusBar1_panel1");
    const QString drawn = panel->text();
    if (!cut) {
        QCOMPARE(drawn, status);
        QVERIFY(panel->toolTip().isEmpty());
        return;
    }
    // From here on the text was cut: the full status is in the tooltip, and the "…" has to stand
    // inside the line, with the real beginning and the real end on either side.
    QCOMPARE(panel->toolTip(), status);
    const qsizetype dots = drawn.indexOf(QChar(0x2026));
    QVERIFY2(dots > 0 && dots < drawn.size() - 1, qPrintable(drawn));
    QVERIFY2(status.startsWith(drawn.left(dots)) && status.endsWith(drawn.mid(dots + 1)),
             qPrintable(drawn));
    // More than ten characters have to be left on both sides, so a cut that keeps one end and next
    // to nothing of the other fails.
    QVERIFY2(drawn.left(dots).size() > 10 && drawn.mid(dots + 1).size() > 10, qPrintable(drawn));
    QVERIFY(panel->fontMetrics().horizontalAdvance(drawn) <= panel->contentsRect().width());
}

void TestForm1::typedTextIsStoredWhenTheEditIsFinished_data()
{
    QTest::addColumn<QString>("how");
    // Empty where the record edited is still the one on show, or the window has closed. Once
    // another record has taken its place, the notice has to say where the text went: "saved into
    // record 1". After a run, the place it left the list in is told instead.
    QTest::addColumn<QString>("notice"); // on the record shown afterwards
    QTest::newRow("Enter") << "Enter"
                           << "";
    QTest::newRow("Tab to the next field") << "Tab"
                                           << "";
    QTest::newRow("a click on the URL field") << "click URL"
                                              << "";
    QTest::newRow("the Program tab clicked") << "tab"
                                             << "";
    QTest::newRow("Page Down") << "PgDown"
                               << "saved into record 1";
    QTest::newRow("the next arrow") << "next"
                                    << "saved into record 1";
    QTest::newRow("Alt+A") << "Alt+A"
                           << "saved into record 1";
    QTest::newRow("Begin Retrieval") << "run"
                                     << "no record is current";
    QTest::newRow("the window closed") << "close"
                                       << "";
}

void TestForm1::typedTextIsStoredWhenTheEditIsFinished()
{
    QFETCH(QString, how);
    QFETCH(QString, notice);
    TestHttpServer server;
    server.route("/a", 200, "a");
    server.route("/b", 200, "b");
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}, {server.url("/b"), path("b.txt"), 0, 0}});
    const QStringList before = stored();
    // Nothing finishes this edit, so the file has to stay as it was. The branches below then
    // finish it, one way for each row of the table.
    typeInto("Text2_1", "-copy");
    // Not in the file while it is typed: another program or a run sees the old name.
    QCOMPARE(stored(), before);
    QCOMPARE(find<QLineEdit>("Text2_1")->text(), path("a.txt-copy"));
    if (how == "Enter") {
        QTest::keyClick(find("Text2_1"), Qt::Key_Return);
    } else if (how == "Tab") {
        QTest::keyClick(find("Text2_1"), Qt::Key_Tab);
    } else if (how == "click URL") {
        QTest::mouseClick(find("Text2_0"), Qt::LeftButton);
    } else if (how == "tab") {
        clickTab(0);
    } else if (how == "next") {
        find("Data1")->findChild<QToolButton*>("next")->click();
    } else if (how == "Alt+A") {
        QTest::keyClick(m_form->windowHandle(), 'a', Qt::AltModifier);
        QTRY_VERIFY(m_form->sites().cursor().onNew());
    } else if (how == "run") {
        find<QPushButton>("Command1")->click();
        // The page is in the file with the new name and none has the old one, so the edit was
        // stored before the run read the record, not after it.
        QCOMPARE(SiteListFixture::fileBytes(path("a.txt-copy")), QByteArray("a\r\n"));
        QVERIFY(!QFile::exists(path("a.txt")));
    } else if (how == "close") {
        // Closing stores the text as well, and ends with status 0 since nothing went wrong.
        m_form->close();
        QCOMPARE(m_endedWith, QList<int>({0}));
    } else {
        QTest::keySequence(m_form->windowHandle(), QKeySequence(how));
    }
    // The first record has its new name and the second is untouched. Two records are compared,
    // whatever the way of finishing did with a third.
    QCOMPARE(stored().mid(0, 2),
             QStringList({server.url("/a") + " | " + path("a.txt-copy"), before[1]}));
    QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::typedTextSurvivesAReload()
{
    makeForm(threeRecords());
    stopWatching();
    m_form->sites().cursor().setCurrentRow(1);
    typeInto("Text2_1", "-new");
    // Changes the record after the edited one and adds a fourth, but leaves the edited one alone,
    // so the edit has no conflict and must survive the reload in the field.
    SiteListFixture::exec(list(), {"UPDATE Sites SET OutFile = 'changed.txt' WHERE rowid = 3",
                                   "INSERT INTO Sites VALUES ('http://four/', 'four.txt', 0, 0)"});
    QVERIFY(m_form->sites().refreshIfChanged());
    QCOMPARE(m_form->sites().count(), 4);
    QCOMPARE(shown(), QString("http://two/ | two.txt-new"));
    QCOMPARE(stored().value(1), QString("http://two/ | two.txt"));
    // The caret goes to the end again and typing continues: "-new" and "er" make "-newer", showing
    // that the reload didn't begin the edit anew.
    typeInto("Text2_1", "er");
    QTest::keyClick(find("Text2_1"), Qt::Key_Return);
    // The whole file is compared: the other program's change and its new record are still there
    // beside the text typed.
    QCOMPARE(stored(), QStringList({"http://one/ | one.txt", "http://two/ | two.txt-newer",
                                    "http://three/ | changed.txt", "http://four/ | four.txt"}));
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
}

void TestForm1::typedTextGoesToTheRecordItWasTypedIn_data()
{
    QTest::addColumn<QString>("how"); // the edit is finished once the run has ended
    QTest::addColumn<QStringList>("storedAfter");
    // " | " stands for two empty fields: no record is current once the edit is finished, as the
    // run had gone past the end.
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QString>("notice");
    // Each OutFile name stands for its full path here.
    const QStringList typed = {"a | a.txt-newer", "b | b.txt", "c | c.txt"};
    QTest::newRow("Enter") << "Enter" << typed << " | "
                           << "saved into record 1";
    QTest::newRow("Tab") << "Tab" << typed << " | "
                         << "saved into record 1";
    // Escape stores the text too and doesn't take it back, as the table expects the new name in
    // the file.
    QTest::newRow("Escape") << "Escape" << typed << " | "
                            << "saved into record 1";
    // From the record shown, not from where the run left the cursor (past the end, whence
    // Page Down goes to the first record).
    QTest::newRow("Page Down moves from the record shown") << "PgDown" << typed << "b | b.txt"
                                                           << "saved into record 1";
    // The record typed into is gone, so there is nowhere to put the text: it isn't written into b,
    // which has moved into its place, and the notice says why.
    QTest::newRow("the record deleted by another program meanwhile")
        << "deleted" << QStringList{"b | b.txt", "c | c.txt"} << " | "
        << "another program deleted";
    QTest::newRow("Enter on a locked list: stored when the lock goes") << "locked" << typed << " | "
                                                                       << "saved";
}

// An edit begun while the run is on record 1 is carried on while the run goes to the end. The run
// and the fields then stand at different records, and the text has to go to the one it was typed
// in.
void TestForm1::typedTextGoesToTheRecordItWasTypedIn()
{
    QFETCH(QString, how);
    QFETCH(QStringList, storedAfter);
    QFETCH(QString, shownAfter);
    QFETCH(QString, notice);
    TestHttpServer server;
    // The delays leave time for the typing in both handlers; the third page needs none.
    server.routeLate("/a", "a", 300);
    server.routeLate("/b", "b", 300);
    server.route("/c", 200, "c");
    makeForm({{server.url("/a"), path("a.txt"), 0, 0},
              {server.url("/b"), path("b.txt"), 0, 0},
              {server.url("/c"), path("c.txt"), 0, 0}});
    stopWatching();
    // Turns the short form of the table into the real one: "a | a.txt-newer" becomes the address
    // of "/a", the separator, and the full path of a.txt-newer.
    const auto named = [&](QString text) {
        for (const char* name : {"a", "b", "c"})
            text.replace(QString(name) + " | " + name,
                         server.url(QString("/") + name) + " | " + path(name));
        return text;
    };
    for (QString& row : storedAfter)
        row = named(row);
    shownAfter = named(shownAfter);
    const QStringList before = stored();
    // While the first page is on its way the user begins a new name for its file, and goes
    // on typing while the run is on the second record.
    connect(&server, &TestHttpServer::requestReceived, this, [&](const QByteArray& requested) {
        // The request for the first page has just come in, so the window shows record 1 and the
        // run is waiting for the answer.
        if (requested == "/a")
            typeInto("Text2_1", "-new");
    });
    QString shownOnB;
    QString noticeOnB;
    int cursorOnB = -1;
    // Follows the cursor, which the run moves from record to record. Row 1 means the run has
    // reached the second record; the test on shownOnB keeps a later visit from typing again.
    connect(&m_form->sites().cursor(), &SiteCursor::currentRowChanged, this, [&](int row) {
        if (row != 1 || !shownOnB.isEmpty())
            return;
        // Put off until the signal has been handled, so that the window has already dealt with the
        // new row and its fields are in their final state. The inner lambda uses the test's own
        // variables, which outlive the run, and not the handler's argument.
        QTimer::singleShot(0, this, [&] {
            cursorOnB = m_form->sites().cursor().currentRow();
            // Sent as plain keys, without setting the focus or the caret again: this is what
            // happens to a user who simply goes on typing.
            QTest::keyClicks(find("Text2_1"), "er");
            shownOnB = shown();
            noticeOnB = m_form->noticeText();
        });
    });
    find<QPushButton>("Command1")->click();
    // The run ended by itself, so the open edit neither stopped it nor made it wait.
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    // The run went its way: each page went to the name stored at its turn.
    QCOMPARE(cursorOnB, 1);
    // In the old file, although "-newer" was being typed: an unfinished edit has no influence on
    // where the run writes.
    QCOMPARE(SiteListFixture::fileBytes(path("a.txt")), QByteArray("a\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(path("b.txt")), QByteArray("b\r\n"));
    QVERIFY(m_form->sites().cursor().atEnd());
    // The tab stayed on the record the edit began in, and said where the run was.
    QCOMPARE(shownOnB, named("a | a.txt-newer"));
    QVERIFY2(noticeOnB.contains("moved on to record 2") && noticeOnB.contains("record 1"),
             qPrintable(noticeOnB));
    QCOMPARE(shown(), named("a | a.txt-newer"));
    // The cursor is past the end, where the fields would normally be disabled; the open edit keeps
    // this one usable and in focus.
    QVERIFY(find("Text2_1")->isEnabled() && find("Text2_1")->hasFocus());
    QVERIFY2(m_form->noticeText().contains("past the last record"),
             qPrintable(m_form->noticeText()));
    QCOMPARE(stored(), before); // not finished yet
    if (how == "deleted") {
        SiteListFixture::exec(list(), {"DELETE FROM Sites WHERE rowid = 1"});
        QVERIFY(m_form->sites().refreshIfChanged());
    } else if (how == "locked") {
        OtherProgram other(list());
        other.exec("BEGIN EXCLUSIVE");
        // Enter finishes the edit but the lock keeps it out of the file, which the SELECT through
        // the locking connection confirms. It goes in some time after the COMMIT.
        QTest::keyClick(find("Text2_1"), Qt::Key_Return);
        QVERIFY2(m_form->noticeText().contains("locked"), qPrintable(m_form->noticeText()));
        QCOMPARE(other.select("SELECT OutFile FROM Sites WHERE rowid = 1"),
                 QStringList{path("a.txt")});
        other.exec("COMMIT");
    } else if (how == "Enter") {
        QTest::keyClick(find("Text2_1"), Qt::Key_Return);
    } else if (how == "Tab") {
        QTest::keyClick(find("Text2_1"), Qt::Key_Tab);
    } else if (how == "Escape") {
        QTest::keyClick(find("Text2_1"), Qt::Key_Escape);
    } else {
        QTest::keySequence(m_form->windowHandle(), QKeySequence(how));
    }
    // Waited for because of the locked row; in the others the file is right by now.
    QTRY_COMPARE(stored(), storedAfter);
    QCOMPARE(shown(), shownAfter);
    // Upper and lower case don't matter here, since "saved" has to match both "saved into record
    // 1" and a notice that begins with "Saved".
    QTRY_VERIFY2(m_form->noticeText().contains(notice, Qt::CaseInsensitive),
                 qPrintable(m_form->noticeText()));
    QVERIFY(!m_form->noticeText().contains("moved on"));
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::addedRecordLeftBlankIsNotKept_data()
{
    QTest::addColumn<QString>("how");   // how the added record is left
    // A '\b' in this column isn't typed but pressed as Backspace, so "x\b" is a URL typed and
    // taken back: the field has been edited and yet is empty.
    QTest::addColumn<QString>("typed"); // typed into its URL field first
    // The list starts with two records: 2 means the added one has gone without a trace, 3 that it
    // was kept.
    QTest::addColumn<int>("countAfter");
    QTest::newRow("Page Up") << "PgUp"
                             << "" << 2;
    QTest::newRow("the first arrow") << "first"
                                     << "" << 2;
    QTest::newRow("Add again") << "Alt+A"
                               << "" << 2;
    QTest::newRow("Begin Retrieval") << "run"
                                     << "" << 2;
    QTest::newRow("the window closed") << "close"
                                       << "" << 2;
    QTest::newRow("a URL typed: kept") << "PgUp"
                                       << "http://x/" << 3;
    QTest::newRow("a URL typed and taken back: not kept") << "PgUp"
                                                          << "x\b" << 2;
}

void TestForm1::addedRecordLeftBlankIsNotKept()
{
    QFETCH(QString, how);
    QFETCH(QString, typed);
    QFETCH(int, countAfter);
    TestHttpServer server;
    server.route("/a", 200, "a");
    server.route("/b", 200, "b");
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}, {server.url("/a"), path("a2.txt"), 0, 0}});
    QTest::keyClick(m_form->windowHandle(), 'a', Qt::AltModifier);
    QTRY_VERIFY(m_form->sites().cursor().onNew());
    // The key of this new record, kept so that "Add again" can be told from nothing having
    // happened: the cursor is on a new record before the second Alt+A as well as after it.
    const qint64 added = m_form->editor().newKey();
    if (!typed.isEmpty()) {
        auto* url = find<QLineEdit>("Text2_0");
        url->setFocus();
        // One key at a time, as a Backspace has to be sent as a key and not as a character.
        for (const QChar c : typed) {
            if (c == '\b')
                QTest::keyClick(url, Qt::Key_Backspace);
            else
                QTest::keyClicks(url, c);
        }
    }
    if (how == "first") {
        find("Data1")->findChild<QToolButton*>("first")->click();
    } else if (how == "Alt+A") {
        QTest::keyClick(m_form->windowHandle(), 'a', Qt::AltModifier);
        // Waits for another key and not just for onNew(), which is true already.
        QTRY_VERIFY(m_form->editor().newKey() != added && m_form->sites().cursor().onNew());
    } else if (how == "run") {
        clickTab(0);
        find<QPushButton>("Command1")->click();
        QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    } else if (how == "close") {
        m_form->close();
        QCOMPARE(m_endedWith, QList<int>({0}));
    } else {
        QTest::keySequence(m_form->windowHandle(), QKeySequence(how));
    }
    QCOMPARE(stored().size(), countAfter);
    QCOMPARE(SiteListFixture::read(list()).size(), countAfter);
    if (how == "close")
        return;
    // The file was checked above; this is the window's own count, which has to agree with it.
    // After a close the window isn't asked any more.
    QCOMPARE(m_form->sites().count(), countAfter);
    // A record with a URL and no OutFile stops a run, as the warning in
    // storingWarnsOfWhatARunCanOnlyFailAt_data() says, so the run below would fail here for a good
    // reason.
    if (!typed.isEmpty() && countAfter == 3)
        return; // kept, with the URL typed
    // No blank record is left to end a later run.
    if (how == "Alt+A")
        QTest::keySequence(m_form->windowHandle(), QKeySequence("PgUp"));
    // The real proof that nothing blank stayed behind: a record without URL would end this run
    // with a reported failure instead of "Finished retrieval!".
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('\n')));
}

// Order matters in these rows: the record is created in the file by the first text field finished,
// whichever of the two that is, and takes along a tick made earlier.
void TestForm1::addedRecordReachesTheFileWithItsFirstField_data()
{
    QTest::addColumn<QString>("field");  // typed into first
    QTest::addColumn<bool>("tickFirst"); // Strip HTML ticked before anything is typed
    QTest::addColumn<bool>("reload");    // another program adds a record while it is typed
    QTest::addColumn<QString>("finish"); // how the edit of that field is finished
    QTest::newRow("URL, then Tab") << "Text2_0" << false << false << "Tab";
    QTest::newRow("OutFile, then Enter") << "Text2_1" << false << false << "Enter";
    QTest::newRow("a tick goes in with the URL") << "Text2_0" << true << false << "Tab";
    QTest::newRow("across a reload of the list") << "Text2_0" << false << true << "Tab";
    QTest::newRow("URL, then Page Up") << "Text2_0" << false << false << "PgUp";
    QTest::newRow("URL, then the window closed") << "Text2_0" << false << false << "close";
}

void TestForm1::addedRecordReachesTheFileWithItsFirstField()
{
    QFETCH(QString, field);
    QFETCH(bool, tickFirst);
    QFETCH(bool, reload);
    QFETCH(QString, finish);
    stopWatching(); // the test says when the window looks at the file
    OtherProgram other(list());
    // Reads three columns, so that a box never touched (NULL) can be told from one that was ticked
    // (1).
    const QString sql = "SELECT URL, OutFile, StripHTML FROM Sites ORDER BY rowid";
    QStringList expected = other.select(sql);
    QTest::keyClick(m_form->windowHandle(), 'a', Qt::AltModifier);
    auto* typed = find<QLineEdit>(field.toLatin1().constData());
    QTRY_VERIFY(typed->isEnabled() && typed->text().isEmpty());
    // What a run or pagelark-sites reading the list right now meets: no record without URL
    // or OutFile, which would end the run there.
    QCOMPARE(other.select(sql), expected);
    if (tickFirst) {
        auto* strip = find<QCheckBox>("Check2_1");
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(6, strip->height() / 2));
        QVERIFY(strip->isChecked());
        // A tick alone doesn't bring the record into the file; it waits in the window for the
        // first text.
        QCOMPARE(other.select(sql), expected);
    }
    const QString text = field == "Text2_0" ? "http://new/" : "new.txt";
    typeInto(field.toLatin1().constData(), text);
    QCOMPARE(other.select(sql), expected);
    if (reload) {
        // Takes the third place in the file, so the record being typed comes fourth. The window
        // has to keep it apart from the stored ones, though its future row number has changed.
        other.exec("INSERT INTO Sites VALUES ('http://four/', 'four.txt', 0, 0)");
        QVERIFY(m_form->sites().refreshIfChanged());
        QCOMPARE(typed->text(), text);
        QVERIFY(typed->isEnabled());
        expected << "http://four/ | four.txt | 0";
    }
    if (finish == "Tab") {
        QTest::keyClick(typed, Qt::Key_Tab);
    } else if (finish == "Enter") {
        QTest::keyClick(typed, Qt::Key_Return);
    } else if (finish == "close") {
        m_form->close();
        QCOMPARE(m_endedWith, QList<int>({0}));
    } else {
        QTest::keySequence(m_form->windowHandle(), QKeySequence(finish));
    }
    expected << (field == "Text2_0" ? text + " | NULL | " : "NULL | " + text + " | ") +
                    (tickFirst ? "1" : "NULL");
    QCOMPARE(other.select(sql), expected);
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('\n')));
    if (finish == "close")
        return;
    QCOMPARE(m_form->sites().count(), expected.size());
    if (finish == "PgUp") {
        // Page Up from the new record leads to the last one that was there before it, and the
        // notice tells that the text went into record 3, as that record is no longer on show.
        QCOMPARE(shown(), QString("http://two/ | two.txt"));
        QVERIFY2(noticeIs("saved into record 3, the record for http://new/"),
                 qPrintable(m_form->noticeText()));
        return;
    }
    // The record is stored now: the other field goes into the same row.
    QCOMPARE(m_form->sites().cursor().currentRow(), expected.size() - 1);
    // The field not used so far. If the window still took the record for a new one, this would add
    // a second row and the comparison below would find one too many.
    enterInto(field == "Text2_0" ? "Text2_1" : "Text2_0",
              field == "Text2_0" ? "new.txt" : "http://new/");
    // The same row completed, with StripHTML as it was: filling one field leaves the others alone.
    expected.last() = "http://new/ | new.txt | " + QString(tickFirst ? "1" : "NULL");
    QCOMPARE(other.select(sql), expected);
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
}

void TestForm1::followsOutsideChanges_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("statements");
    // True when the change has to be noticed as the window becomes active again, false when it has
    // to notice it by itself through its timer.
    QTest::addColumn<bool>("byActivation");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<int>("countAfter");
    QTest::addColumn<QString>("notice");
    QTest::newRow("shown record updated, seen on the watch")
        << 1 << QStringList{"UPDATE Sites SET OutFile = 'new.txt' WHERE rowid = 2"} << false
        << "http://two/ | new.txt" << 3 << "";
    QTest::newRow("record added, seen on activation")
        << 1 << QStringList{"INSERT INTO Sites VALUES ('http://four/', 'four.txt', 0, 0)"} << true
        << "http://two/ | two.txt" << 4 << "";
    QTest::newRow("record before the shown one deleted")
        << 1 << QStringList{"DELETE FROM Sites WHERE rowid = 1"} << false << "http://two/ | two.txt"
        << 2 << "";
    QTest::newRow("shown record deleted: its follower shows, and the user is told")
        << 1 << QStringList{"DELETE FROM Sites WHERE rowid = 2"} << false
        << "http://three/ | three.txt" << 2 << "Another program deleted the record";
    // Deleting the highest rowid frees it for the next insert: with 1 and 2 left, the new record
    // gets 3 again. The window shows what is there now, and no notice is expected.
    QTest::newRow("shown record deleted, its rowid reused")
        << 2
        << QStringList{"DELETE FROM Sites WHERE rowid = 3",
                       "INSERT INTO Sites VALUES ('http://x/', 'script.txt', 0, 0)"}
        << true << "http://x/ | script.txt" << 3 << "";
}

void TestForm1::followsOutsideChanges()
{
    QFETCH(int, start);
    QFETCH(QStringList, statements);
    QFETCH(bool, byActivation);
    QFETCH(QString, shownAfter);
    QFETCH(int, countAfter);
    QFETCH(QString, notice);
    makeForm(threeRecords());
    m_form->sites().cursor().setCurrentRow(start);
    // With the timer stopped, activation is the one thing left that can bring the change in, so
    // the test can't pass by way of the timer.
    if (byActivation)
        stopWatching();
    SiteListFixture::exec(list(), statements);
    if (byActivation) {
        // Takes the activation away and gives it back, as when the user comes back from another
        // window.
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(m_form.get());
        QCoreApplication::processEvents();
        QCOMPARE(shown(), shownAfter);
    } else {
        // No refresh is asked for here; the count and the fields have to follow within the time
        // these waits allow.
        QTRY_COMPARE(m_form->sites().count(), countAfter);
        QTRY_COMPARE(shown(), shownAfter);
    }
    QCOMPARE(m_form->sites().count(), countAfter);
    QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QCOMPARE(stored().size(), countAfter); // looking changed nothing
    QVERIFY(m_failures.isEmpty() && m_endedWith.isEmpty());
}

void TestForm1::writesOnlyOverTheRecordShown_data()
{
    QTest::addColumn<QStringList>("statements");
    // The last record is on show in every row, and the statements touch rowid 3, the very record
    // about to be written or deleted.
    QTest::addColumn<QString>("action"); // type "x" at the end of the URL, or press Delete
    QTest::addColumn<QStringList>("storedAfter");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QString>("notice");
    const QString one = "http://one/ | one.txt";
    const QString two = "http://two/ | two.txt";
    QTest::newRow("typing, nothing changed elsewhere")
        << QStringList() << "type" << QStringList{one, two, "http://three/x | three.txt"}
        << "http://three/x | three.txt"
        << "";
    // The rowid is the same but the record is another. A write that went by the rowid alone would
    // put the typed text into a stranger's record, so the window has to compare the contents too.
    QTest::newRow("typing over a rowid another program reused")
        << QStringList{"DELETE FROM Sites WHERE rowid = 3",
                       "INSERT INTO Sites VALUES ('http://x/', 'script.txt', 0, 0)"}
        << "type" << QStringList{one, two, "http://x/ | script.txt"} << "http://x/ | script.txt"
        << "another program changed";
    QTest::newRow("typing into a record another program changed")
        << QStringList{"UPDATE Sites SET OutFile = 'new.txt' WHERE rowid = 3"} << "type"
        << QStringList{one, two, "http://three/ | new.txt"} << "http://three/ | new.txt"
        << "another program changed";
    QTest::newRow("typing into a record another program deleted")
        << QStringList{"DELETE FROM Sites WHERE rowid = 3"} << "type" << QStringList{one, two}
        << " | "
        << "another program deleted";
    QTest::newRow("deleting a record another program changed")
        << QStringList{"UPDATE Sites SET OutFile = 'new.txt' WHERE rowid = 3"} << "delete"
        << QStringList{one, two, "http://three/ | new.txt"} << "http://three/ | new.txt"
        << "Not deleted";
    // The wish is fulfilled already, so this counts as a deletion and not as a conflict, and the
    // notice names the record as it was last shown.
    QTest::newRow("deleting a record another program deleted")
        << QStringList{"DELETE FROM Sites WHERE rowid = 3"} << "delete" << QStringList{one, two}
        << one << "Deleted record 3, the record for http://three/";
}

void TestForm1::writesOnlyOverTheRecordShown()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, action);
    QFETCH(QStringList, storedAfter);
    QFETCH(QString, shownAfter);
    QFETCH(QString, notice);
    makeForm(threeRecords());
    stopWatching(); // the change lands between two looks of the window
    find("Data1")->findChild<QToolButton*>("last")->click();
    SiteListFixture::exec(list(), statements);
    if (action == "type")
        enterInto("Text2_0", "x");
    else
        find<QPushButton>("Command2_1")->click();
    QCOMPARE(stored(), storedAfter);
    QCOMPARE(shown(), shownAfter);
    // A refused write makes the window read the list again, so the user sees the present state and
    // can decide anew.
    QCOMPARE(m_form->sites().count(), storedAfter.size()); // the list as it now is
    QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QVERIFY(m_failures.isEmpty() && m_endedWith.isEmpty());
}

void TestForm1::lockedListKeepsWhatWasTyped_data()
{
    QTest::addColumn<QString>("underTheLock"); // what the other program does before it lets go
    // Empty when the other program merely holds the lock; otherwise it also changes the record
    // that has an edit waiting, which turns the wait into a conflict.
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<int>("appendAfter");
    QTest::addColumn<QString>("notice");
    QTest::newRow("stored when the lock goes") << ""
                                               << "http://three/abc | three.txt" << 1 << "Saved";
    QTest::newRow("record changed under the lock: not stored, and the user is told")
        << "UPDATE Sites SET OutFile = 'new.txt' WHERE rowid = 3"
        << "http://three/ | new.txt" << 0 << "another program changed";
}

// Two edits of one record, a text and a tick, wait together on a lock. They are stored together or
// given up together, according to what happened to the record meanwhile.
void TestForm1::lockedListKeepsWhatWasTyped()
{
    QFETCH(QString, underTheLock);
    QFETCH(QString, storedAfter);
    QFETCH(int, appendAfter);
    QFETCH(QString, notice);
    makeForm(threeRecords());
    find("Data1")->findChild<QToolButton*>("last")->click();
    const QStringList before = stored();
    auto* url = find<QLineEdit>("Text2_0");
    auto* append = find<QCheckBox>("Check2_0");
    {
        OtherProgram other(list());
        // Keeps the window from writing until COMMIT. The test itself reads the file through the
        // fixture only after that.
        other.exec("BEGIN EXCLUSIVE");
        QElapsedTimer typing;
        typing.start();
        typeInto("Text2_0", "abc");
        // The click also takes the focus from the URL field, so the text is finished here and has
        // its first try at the lock together with the tick.
        QTest::mouseClick(append, Qt::LeftButton, {}, QPoint(6, append->height() / 2));
        // Each keystroke waited 5 s on the lock before; now it must not stall the window.
        QVERIFY2(typing.elapsed() < 2000, qPrintable(QString::number(typing.elapsed())));
        QCOMPARE(url->text(), QString("http://three/abc"));
        QVERIFY(append->isChecked());
        // The mark is kept for each field: the two edited ones bear it, and the untouched OutFile
        // doesn't.
        QVERIFY(url->property("unsaved").toBool() && append->property("unsaved").toBool());
        QVERIFY(!find("Text2_1")->property("unsaved").toBool());
        QVERIFY2(m_form->noticeText().contains("locked"), qPrintable(m_form->noticeText()));
        QTest::qWait(600); // the window keeps trying; the text stays all the while
        QCOMPARE(url->text(), QString("http://three/abc"));
        // Moving on keeps the waiting edit; it still belongs to the third record.
        find("Data1")->findChild<QToolButton*>("first")->click();
        // The first record shows its own values without any mark, so waiting edits are kept with
        // their record and not with the field on the screen.
        QCOMPARE(shown(), QString("http://one/ | one.txt"));
        QVERIFY(!url->property("unsaved").toBool());
        find("Data1")->findChild<QToolButton*>("last")->click();
        QCOMPARE(url->text(), QString("http://three/abc"));
        QVERIFY(url->property("unsaved").toBool());
        if (!underTheLock.isEmpty())
            other.exec(underTheLock);
        other.exec("COMMIT");
        QCOMPARE(SiteListFixture::read(list()).size(), 3);
    }
    // The window's next try comes by itself some time after the COMMIT. Afterwards the record
    // holds either the typed URL or the other program's change, not a mixture of the two.
    QTRY_COMPARE(stored().value(2), storedAfter);
    // The tick shares the fate of the text: 1 when both were stored, 0 when the conflict made the
    // window drop both.
    QCOMPARE(SiteListFixture::read(list())[2].append.toInt(), appendAfter);
    QCOMPARE(stored().mid(0, 2), before.mid(0, 2));
    // In the conflict the typed text goes from the field as well, and what the file holds takes
    // its place.
    QTRY_COMPARE(shown(), storedAfter);
    QVERIFY(!url->property("unsaved").toBool() && !append->property("unsaved").toBool());
    QVERIFY2(m_form->noticeText().contains(notice), qPrintable(m_form->noticeText()));
    QVERIFY(m_failures.isEmpty() && m_endedWith.isEmpty());
}

void TestForm1::closingWithAnEditStillLockedSaysSo()
{
    OtherProgram other(list());
    // Stored before the lock is taken, to have something that must still be there at the end.
    enterInto("Text2_0", "1");
    other.exec("BEGIN EXCLUSIVE");
    // Never finished by the user: close() has to do that, and then finds the list locked.
    typeInto("Text2_0", "2");
    m_form->close();
    QCOMPARE(m_endedWith, QList<int>({0})); // the close is not cancelled
    // The notice line goes with the window, so the loss is reported through the failure hook,
    // once.
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures[0].contains("could not be saved"), qPrintable(m_failures[0]));
    other.exec("COMMIT");
    // The "1" that was saved is in the file and the "2" isn't, as the message said.
    QCOMPARE(stored().value(0), QString("http://one/1 | one.txt"));
}

void TestForm1::addAndDeleteOnALockedListSaySo()
{
    OtherProgram other(list());
    other.exec("BEGIN EXCLUSIVE");
    // Leaves an edit waiting in the first record, so that the refused Delete can be seen not to
    // throw it away.
    enterInto("Text2_0", "x"); // waits on the lock
    find<QPushButton>("Command2_1")->click();
    QVERIFY2(m_form->noticeText().startsWith("Not deleted") &&
                 m_form->noticeText().contains("locked by another program"),
             qPrintable(m_form->noticeText()));
    QCOMPARE(m_form->sites().count(), 2);
    // The record stays, and so does what was typed into it.
    QCOMPARE(shown(), QString("http://one/x | one.txt"));
    // Adding writes nothing, so the lock cannot refuse it; the first field waits, marked.
    find<QPushButton>("Command2_0")->click();
    QVERIFY(m_form->sites().cursor().onNew());
    QVERIFY2(noticeIs(""), qPrintable(m_form->noticeText()));
    enterInto("Text2_1", "new.txt");
    QVERIFY2(noticeIs("Not saved yet"), qPrintable(m_form->noticeText()));
    // The new record has a waiting field like a stored one would; it stays a new record until its
    // first field is really in the file.
    QVERIFY(find("Text2_1")->property("unsaved").toBool());
    QVERIFY(!find("Text2_0")->property("unsaved").toBool());
    QCOMPARE(shown(), QString(" | new.txt"));
    QVERIFY(m_form->sites().cursor().onNew());
    typeInto("Text2_0", "http://new/"); // still typed when the lock goes
    other.exec("COMMIT");
    // The row goes in with its OutFile alone. The URL is still being typed, so it isn't stored; it
    // shows as empty text before the '|'. The edit that waited in the first record has gone in
    // too.
    QTRY_COMPARE(stored(),
                 QStringList({"http://one/x | one.txt", "http://two/ | two.txt", " | new.txt"}));
    // Stored, it is the record shown, and what is typed goes on into it: into that row.
    QCOMPARE(m_form->sites().cursor().currentRow(), 2);
    QCOMPARE(shown(), QString("http://new/ | new.txt"));
    QVERIFY(!find("Text2_1")->property("unsaved").toBool());
    // Finishes the URL. It has to update the third row and not add a fourth, which the comparison
    // of the whole list shows.
    QTest::keyClick(find("Text2_0"), Qt::Key_Return);
    QCOMPARE(stored(), QStringList({"http://one/x | one.txt", "http://two/ | two.txt",
                                    "http://new/ | new.txt"}));
    QVERIFY(m_failures.isEmpty() && m_endedWith.isEmpty());
}

void TestForm1::noCurrentRecordOffersNothingToTypeInto()
{
    makeForm({});
    auto* url = find<QLineEdit>("Text2_0");
    // All four controls of a record are covered. Text typed with no record current would have
    // nowhere to go, so they are disabled rather than silently ignored.
    for (const char* name : {"Text2_0", "Text2_1", "Check2_1", "Check2_0"})
        QVERIFY2(!find(name)->isEnabled(), name);
    QTest::keyClicks(url, "http://typed/");
    QTest::mouseClick(find("Check2_0"), Qt::LeftButton);
    QVERIFY(url->text().isEmpty());
    QVERIFY(!find<QCheckBox>("Check2_0")->isChecked());
    find<QPushButton>("Command2_1")->click(); // Delete with nothing current does nothing
    QVERIFY(stored().isEmpty());

    find<QPushButton>("Command2_0")->click();
    // Add makes a record current, and with it the fields come alive; the text typed then becomes
    // the first record of the empty list.
    QVERIFY(url->isEnabled());
    enterInto("Text2_0", "http://typed/");
    QCOMPARE(stored(), QStringList({"http://typed/ | "}));
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::movingOffNoCurrentRecord_data()
{
    // -1 stands for no current record. From there the previous arrow leads to the last record and
    // the next arrow to the first, as if the place past the end lay between the two.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("rowAfter");
    QTest::newRow("previous arrow from past the end goes to the last") << -1 << "previous" << 1;
    QTest::newRow("next arrow from past the end goes to the first") << -1 << "next" << 0;
    QTest::newRow("Page Up from past the end") << -1 << "PgUp" << 1;
    QTest::newRow("Page Down from past the end") << -1 << "PgDown" << 0;
    QTest::newRow("Page Down in the URL field") << 0 << "PgDown" << 1;
    QTest::newRow("Page Up on the first record stays") << 0 << "PgUp" << 0;
    QTest::newRow("Ctrl+End in the URL field") << 0 << "Ctrl+End" << 1;
    QTest::newRow("Ctrl+Home in the URL field") << 1 << "Ctrl+Home" << 0;
}

void TestForm1::movingOffNoCurrentRecord()
{
    QFETCH(int, start);
    QFETCH(QString, how);
    QFETCH(int, rowAfter);
    m_form->sites().cursor().setCurrentRow(start); // -1: past the end, as a run leaves it
    // With a record current the keys are tried from inside the URL field, which must not keep them
    // for itself. At -1 the field is disabled, and the focus stays where it was.
    if (start >= 0)
        find("Text2_0")->setFocus();
    // Null for the key rows, since "PgUp" and the like are no arrow's name.
    const auto arrow = find("Data1")->findChild<QToolButton*>(how);
    if (arrow) {
        arrow->click();
    } else {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        const QKeySequence key(how);
        QTest::keySequence(focus, key);
    }
    QCOMPARE(m_form->sites().cursor().currentRow(), rowAfter);
    QVERIFY(find("Text2_0")->isEnabled());
    QCOMPARE(find<QLineEdit>("Text2_0")->text(),
             rowAfter == 0 ? QString("http://one/") : QString("http://two/"));
}

void TestForm1::runFailureKeepsTheWindow()
{
    TestHttpServer server;
    server.route("/a", 200, "a");
    server.route("/c", 200, "c");
    // A blank record, as "Add" leaves one, between two good ones.
    makeForm({{server.url("/a"), path("a.txt"), 0, 0},
              {QVariant(), QVariant(), QVariant(), QVariant()},
              {server.url("/c"), path("c.txt"), 0, 0}});
    find<QPushButton>("Command1")->click();
    // Reported once and through the hook, unlike a page that fails: a record without URL ends the
    // run, so it is a failure of the run itself.
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures[0].contains("Record 2") && m_failures[0].contains("no URL"),
             qPrintable(m_failures[0]));
    QVERIFY(m_endedWith.isEmpty()); // the window stays
    QVERIFY(m_form->isVisible());
    QVERIFY(!m_form->retrievalRun().isRunning());
    // "/c" was not even asked for, so nothing after the blank record is fetched.
    QCOMPARE(server.requestedPaths(), QList<QByteArray>({"/a"})); // the run ended there
    QVERIFY(!QFile::exists(path("c.txt")));
    QVERIFY(find<QPlainTextEdit>("Text1")->toPlainText().contains("Record 2"));
    QVERIFY(m_form->statusText() != "Finished retrieval!");
    // The window goes on working: another run starts again at the first record.
    SiteListFixture::exec(list(), {"DELETE FROM Sites WHERE URL IS NULL"});
    find<QPushButton>("Command1")->click();
    // Still the one message from before: the second run added none, and reached the end now that
    // the blank record is gone.
    QCOMPARE(m_failures.size(), 1);
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    QCOMPARE(SiteListFixture::fileBytes(path("c.txt")), QByteArray("c\r\n"));
}

void TestForm1::runFetchesTheListAsItIsOnDisk()
{
    TestHttpServer server;
    // The page's text is its path without the slash, "b2" for "/b2", so each output file shows
    // which address it came from.
    for (const char* page : {"/a", "/b", "/b2", "/c"})
        server.route(page, 200, QByteArray(page + 1));
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}, {server.url("/b"), path("b.txt"), 0, 0}});
    stopWatching(); // only the run looks
    // Changes the list before the run, behind the window's back: one file name and one more
    // record. The run has to begin from the file and not from what the window read.
    SiteListFixture::exec(
        list(), {QString("UPDATE Sites SET OutFile = '%1' WHERE rowid = 1").arg(path("new.txt")),
                 QString("INSERT INTO Sites VALUES ('%1', '%2', 0, 0)")
                     .arg(server.url("/c"), path("c.txt"))});
    // While the first page is on its way, another program changes the first record's file and
    // the second record's address; the run reads each when it reaches it.
    connect(&server, &TestHttpServer::requestReceived, this, [&](const QByteArray& requested) {
        // The second change comes when the first page has been asked for but not written, so
        // new.txt is already out of date when the page arrives and late.txt is the name that
        // counts.
        if (requested == "/a")
            SiteListFixture::exec(
                list(),
                {QString("UPDATE Sites SET OutFile = '%1' WHERE rowid = 1").arg(path("late.txt")),
                 QString("UPDATE Sites SET URL = '%1' WHERE rowid = 2").arg(server.url("/b2"))});
    });
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    // The old second address may have been fetched ahead before the change; it is dropped.
    QList<QByteArray> requested = server.requestedPaths();
    requested.removeAll("/b");
    // Pages may be asked for ahead of their turn, so the order in which the requests came isn't
    // fixed and is taken out of the comparison.
    std::sort(requested.begin(), requested.end());
    QCOMPARE(requested, QList<QByteArray>({"/a", "/b2", "/c"}));
    QCOMPARE(SiteListFixture::fileBytes(path("late.txt")), QByteArray("a\r\n"));
    QVERIFY(!QFile::exists(path("a.txt")) && !QFile::exists(path("new.txt")));
    QCOMPARE(SiteListFixture::fileBytes(path("b.txt")), QByteArray("b2\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(path("c.txt")), QByteArray("c\r\n"));

    // A list that was empty when the window read it, filled by another program since.
    makeForm({});
    stopWatching();
    SiteListFixture::exec(list(), {QString("INSERT INTO Sites VALUES ('%1', '%2', 1, 0)")
                                       .arg(server.url("/c"), path("c.txt"))});
    find<QPushButton>("Command1")->click();
    // Append is 1 for this record, and c.txt is still there from the first run with "c" and CR LF,
    // so the page now stands in it twice.
    QCOMPARE(SiteListFixture::fileBytes(path("c.txt")), QByteArray("c\r\nc\r\n"));
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::errorsBoxTellsRunsApart()
{
    TestHttpServer server;
    // Twelve failures per run, enough for two runs to overflow the box, which the check of the
    // scrolling needs.
    QVector<Row> rows;
    for (int i = 0; i < 12; ++i)
        rows.append({server.url(QString("/missing%1").arg(i)), path("out.txt"), 0, 0});
    makeForm(rows);
    auto* errors = find<QPlainTextEdit>("Text1");
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    find<QPushButton>("Command1")->click();
    // The second run begins in a later second than the first ended, and its heading says so.
    const qint64 firstEnded = QDateTime::currentSecsSinceEpoch();
    // The headings tell the time to the second, so two runs within one second could have the same
    // one.
    QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > firstEnded);
    find<QPushButton>("Command1")->click();
    const QStringList lines = errors->toPlainText().split('\n');
    // Each run gives a heading and 12 failures, 13 lines, so two runs make 26. The second heading
    // is at index 13 and the last failure, "/missing11", at index 25.
    QCOMPARE(lines.size(), 26);
    QVERIFY(lines[0].startsWith("Run of ") && lines[13].startsWith("Run of "));
    QVERIFY(lines[0] != lines[13]);
    QVERIFY2(lines[25].contains("/missing11"), qPrintable(lines[25]));
    // The newest failures are the ones in sight, the oldest scrolled away.
    const QRect inSight = errors->viewport()->rect();
    // cursorRect() counts from the top of the visible part, so a line scrolled away above it has a
    // negative position.
    const QRect newest = errors->cursorRect(QTextCursor(errors->document()->lastBlock()));
    const QRect oldest = errors->cursorRect(QTextCursor(errors->document()->firstBlock()));
    QVERIFY(newest.top() >= inSight.top() && newest.bottom() <= inSight.bottom());
    QVERIFY(oldest.bottom() < inSight.top());
}

void TestForm1::errorsBoxEscapesAsStderrDoes()
{
    TestHttpServer server;
    TestHttpServer::Response answer;
    answer.status = 404;
    // A reason chosen by the server, with a tab, an escape sequence that clears a terminal, and a
    // control character without a name of its own: one of each kind that has to be escaped.
    answer.reason = "Not\tFound\x1b[2J\x01";
    server.route("/page", answer);
    makeForm({{server.url("/page"), path("out.txt"), 0, 0}});
    find<QTabBar>("SSTab1_tabs")->setCurrentIndex(0);
    find<QPushButton>("Command1")->click();
    const QStringList errors = find<QPlainTextEdit>("Text1")->toPlainText().split('\n');
    QCOMPARE(errors.size(), 2);
    // The tab shows as \t, the escape character as \e and the byte 1 as \x01, in plain characters;
    // "[2J" is left as the harmless text it is without the escape before it.
    QCOMPARE(errors[1],
             "  " + server.url("/page") + ": the server answered HTTP 404 Not\\tFound\\e[2J\\x01");
}

void TestForm1::noticeFollowsTheRecordInTheFile_data()
{
    QTest::addColumn<QString>("elsewhere"); // what another program does to the list
    QTest::addColumn<QString>("notice");    // what the line says then; empty: nothing
    QTest::newRow("OutFile changed: the last result was of the record as it was")
        << "UPDATE Sites SET OutFile = 'other.txt' WHERE rowid = 1"
        << "";
    QTest::newRow("URL changed") << "UPDATE Sites SET URL = 'http://other/' WHERE rowid = 1"
                                 << "";
    QTest::newRow("another record changed: the record's own result stays")
        << "UPDATE Sites SET OutFile = 'other.txt' WHERE rowid = 2"
        << "Last retrieved ";
    // Two statements in one text, which the test splits at "; ". The '%1' stands for the full path
    // the record had at first, so that it ends up exactly as the run found it.
    QTest::newRow("changed and changed back: its result again")
        << "UPDATE Sites SET OutFile = 'other.txt' WHERE rowid = 1; "
           "UPDATE Sites SET OutFile = '%1' WHERE rowid = 1"
        << "Last retrieved ";
}

void TestForm1::noticeFollowsTheRecordInTheFile()
{
    QFETCH(QString, elsewhere);
    QFETCH(QString, notice);
    TestHttpServer server;
    server.route("/a", 200, "a");
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}, {server.url("/a"), path("b.txt"), 0, 0}});
    stopWatching();
    find<QPushButton>("Command1")->click();
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    m_form->sites().cursor().setCurrentRow(0);
    QVERIFY2(noticeIs("Last retrieved "), qPrintable(m_form->noticeText()));
    for (const QString& sql : elsewhere.split("; "))
        SiteListFixture::exec(list(), {sql.arg(path("a.txt"))});
    // Looked at once after both statements, so the window compares the final state with the result
    // kept; the state in between is not seen.
    QVERIFY(m_form->sites().refreshIfChanged());
    QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QCOMPARE(find<QLabel>("Label4")->text().isEmpty(), notice.isEmpty());

    // A warning of what the record stored can only fail at goes once another program mends it.
    enterInto("Text2_1", QString(300, 'n'));
    QVERIFY2(noticeIs("OutFile's name is too long"), qPrintable(m_form->noticeText()));
    SiteListFixture::exec(list(), {"UPDATE Sites SET OutFile = 'short.txt' WHERE rowid = 1"});
    QVERIFY(m_form->sites().refreshIfChanged());
    QVERIFY2(!noticeIs("too long"), qPrintable(m_form->noticeText()));
}

void TestForm1::noticeOfAnUnchangedPageNamesWhenItLastCame()
{
    TestHttpServer server;
    TestHttpServer::Response whole{200, "a", {{"ETag", "\"v1\""}}};
    TestHttpServer::Response unchanged{304, {}, {{"ETag", "\"v1\""}}};
    // The first request gets the page and the second the answer that nothing has changed, so the
    // second run has no new page to write.
    server.routeInTurn("/a", {whole, unchanged});
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}});
    stopWatching();
    find<QPushButton>("Command1")->click();
    // As though the page had come whole hours before, and the file was left so.
    const QDateTime came = QDateTime::currentDateTime().addSecs(qint64(-5) * 3600);
    // The results are kept in a file beside the list, named after it with "-state". Both times are
    // moved back by five hours, so that the time of the check and the time of the page differ
    // visibly after the second run.
    SiteListFixture::exec(list() + "-state", {QString("UPDATE LastResults SET TriedAt = %1, "
                                                      "WholeAt = %1")
                                                  .arg(came.toMSecsSinceEpoch())});
    find<QPushButton>("Command1")->click();
    QCOMPARE(server.requests().size(), 2);
    // The second request carries the tag of the first answer, which is how the server can say that
    // the page is unchanged.
    QCOMPARE(server.requests().at(1).headers.value("if-none-match"), QByteArray("\"v1\""));
    m_form->sites().cursor().setCurrentRow(0);
    // Checked by the second run, retrieved then.
    const auto at = [](const QDateTime& time) {
        // The C locale fixes the names of the months, so the expected text doesn't depend on the
        // language of the machine.
        return QLocale::c().toString(time, QStringLiteral("d MMM HH:mm"));
    };
    const QStringList tried =
        OtherProgram(list() + "-state").select("SELECT TriedAt, WholeAt FROM LastResults");
    QCOMPARE(tried.size(), 1);
    const QDateTime checked =
        QDateTime::fromMSecsSinceEpoch(tried[0].section(" | ", 0, 0).toLongLong());
    // The second run has written a new time of trying, far more than an hour after the one set
    // above. The other time is then expected in the notice just as it was set.
    QVERIFY(checked > came.addSecs(3600));
    QCOMPARE(m_form->noticeText(),
             "Last checked " + at(checked) + ": unchanged (last retrieved " + at(came) + ")");
    QCOMPARE(find<QLabel>("Label4")->property("mark").toString(), QString("done"));
}

// The kinds of notice that bear a mark: something done, something that went wrong. The last row,
// which only tells where the list stands, has none.
void TestForm1::noticesOfDoneAndTroubleBearMarks_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("notice"); // what the line says, in part
    QTest::addColumn<QString>("mark");   // the mark before it: done, trouble, or none
    QTest::newRow("a page written") << "written"
                                    << "Last retrieved "
                                    << "done";
    QTest::newRow("a page that failed") << "failed"
                                        << " failed: "
                                        << "trouble";
    QTest::newRow("a record deleted") << "delete"
                                      << "Deleted record 1"
                                      << "done";
    QTest::newRow("an edit not saved") << "changed"
                                       << "was not saved: "
                                       << "trouble";
    QTest::newRow("where a run left the list") << "run ended"
                                               << "no record is current"
                                               << "";
}

void TestForm1::noticesOfDoneAndTroubleBearMarks()
{
    QFETCH(QString, what);
    QFETCH(QString, notice);
    QFETCH(QString, mark);
    TestHttpServer server;
    server.route("/a", 200, "a");
    makeForm({{server.url(what == "failed" ? "/gone" : "/a"), path("a.txt"), 0, 0},
              {server.url("/a"), path("b.txt"), 0, 0}});
    stopWatching();
    if (what == "written" || what == "failed" || what == "run ended") {
        find<QPushButton>("Command1")->click();
        // Without this step the cursor stays past the end and the notice is about the run; on row
        // 0 it is about that record's own result.
        if (what != "run ended")
            m_form->sites().cursor().setCurrentRow(0);
    } else if (what == "delete") {
        find<QPushButton>("Command2_1")->click();
    } else {
        // Changes the record behind the window's back, so that the edit typed next is refused.
        SiteListFixture::exec(list(), {"UPDATE Sites SET OutFile = 'x' WHERE rowid = 1"});
        enterInto("Text2_0", "x");
    }
    auto* line = find<QLabel>("Label4");
    QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QCOMPARE(line->property("mark").toString(), mark == "" ? QString() : mark);
    // The words stand clear of the mark: a line with one draws its text further in.
    QCOMPARE(line->contentsMargins().left() > 0, !mark.isEmpty());
}

void TestForm1::stateFileTroubleIsSaid()
{
    // Four KiB of 'x' is no database, so the file can be opened but not used. It lies there before
    // the window does, which therefore finds it damaged from the start.
    SiteListFixture::writeFile(list() + "-state", QByteArray(4096, 'x'));
    makeForm(threeRecords());
    stopWatching();
    QVERIFY2(noticeIs("is damaged") && noticeIs("removing it is safe"),
             qPrintable(m_form->noticeText()));
    // The line itself has a shorter wording of the trouble, complete in one line; what to do about
    // it is in the longer notice.
    QCOMPARE(find<QLabel>("Label4")->text(),
             QString("No results are kept: mend the list's state file."));
    QCOMPARE(find<QLabel>("Label4")->property("mark").toString(), QString("trouble"));
    // A run's wait comes first while it lasts; the trouble stays until it is mended.
    RunHost& host = *m_form;
    host.waitingForAnotherRun("Waiting for another run of this list (process 123) to end.");
    QVERIFY2(noticeIs("process 123"), qPrintable(m_form->noticeText()));
    // Once the wait is over the trouble shows again, though nothing has reported it anew: it was
    // covered, not replaced.
    host.waitingForAnotherRun({});
    QVERIFY2(noticeIs("is damaged"), qPrintable(m_form->noticeText()));
    // The run says it once more; a damaged state of ours is made anew.
    QVERIFY(QFile::remove(list() + "-state"));
    QFile::link("/", list() + "-state"); // a folder, which is left alone
    find<QPushButton>("Command1")->click();
    m_form->sites().cursor().setCurrentRow(0);
    // Shown even with a written record current, where its last result would otherwise stand: with
    // no state file there is none to tell.
    QVERIFY2(noticeIs("a folder, not a file"), qPrintable(m_form->noticeText()));
}

// A file renamed over the list is another file under the old name, not a change within the one the
// window has open, so the window has to notice that the name now leads elsewhere.
void TestForm1::followsTheListRenamedOverIt_data()
{
    QTest::addColumn<QString>("when");   // when the window looks: "watch" (its own look) or
                                         // "enter" (the edit finished before it looks)
    QTest::addColumn<QString>("record"); // the new file's record 2, "URL | OutFile"
    QTest::addColumn<QString>("after");  // the new file's record 2 afterwards
    QTest::addColumn<QString>("notice");
    QTest::newRow("seen by its look, the record as it was: the typed text goes into it")
        << "watch"
        << "http://two/ | two.txt"
        << "http://two/ | two.txt-typed"
        << "";
    QTest::newRow("finished before it looks: the typed text goes into the new file")
        << "enter"
        << "http://two/ | two.txt"
        << "http://two/ | two.txt-typed"
        << "";
    QTest::newRow("the new file's record is another: not saved, and said")
        << "watch"
        << "http://other/ | two.txt"
        << "http://other/ | two.txt"
        << "was not saved: another program changed that record";
}

void TestForm1::followsTheListRenamedOverIt()
{
    QFETCH(QString, when);
    QFETCH(QString, record);
    QFETCH(QString, after);
    QFETCH(QString, notice);
    makeForm(threeRecords());
    m_form->sites().cursor().setCurrentRow(1);
    if (when == "enter")
        stopWatching();
    const QStringList fields = record.split(" | ");
    const QString other = path("new.mdb");
    // Four records instead of three, so that the count alone tells which file the window is
    // showing. The other records differ from the old ones, and the second is what the row of the
    // table asks for.
    SiteListFixture::create(other, {{"http://new-one/", "new-one.txt", 0, 0},
                                    {fields[0], fields[1], 0, 0},
                                    {"http://new-three/", "new-three.txt", 0, 0},
                                    {"http://new-four/", "new-four.txt", 0, 0}});
    // Typed before the new file takes the name, so the edit began on a record of the old one.
    typeInto("Text2_1", "-typed");
    // rename() puts the new file in place in one step. A program that has the old one open goes on
    // reading that, even though it has no name any more.
    QCOMPARE(::rename(qPrintable(other), qPrintable(list())), 0);
    if (when == "watch") {
        // The window shows the new file's records, the typed text still in its field.
        QTRY_COMPARE(m_form->sites().count(), 4);
        QVERIFY2(noticeIs("taken the site list's name"), qPrintable(m_form->noticeText()));
        QCOMPARE(find<QLineEdit>("Text2_1")->text(), QString("two.txt-typed"));
        QTest::keyClick(find("Text2_1"), Qt::Key_Return);
    } else {
        // Here the edit comes before the window has looked. It must not go into the old, nameless
        // file, where it would be lost; the count of 4 shows that the window changed over first.
        QTest::keyClick(find("Text2_1"), Qt::Key_Return);
        QCOMPARE(m_form->sites().count(), 4);
    }
    // The typed text is carried over when the new file's second record equals the old one, and
    // refused when it is another, by the same rule as for a change within one file.
    QCOMPARE(stored().value(1), after);
    QCOMPARE(stored().size(), 4);
    if (notice.isEmpty())
        QVERIFY2(!noticeIs("Not saved"), qPrintable(m_form->noticeText()));
    else
        QVERIFY2(noticeIs(notice), qPrintable(m_form->noticeText()));
    QCOMPARE(shown(), after);
    QVERIFY(m_failures.isEmpty());
}

void TestForm1::aRunKeepsTheListItBeganWith()
{
    TestHttpServer server;
    // Four seconds of waiting give the window time to look at the file by itself during the run.
    server.routeLate("/a", "a", 4000);
    for (const char* page : {"/b", "/new"})
        server.route(page, 200, QByteArray(page + 1));
    makeForm({{server.url("/a"), path("a.txt"), 0, 0}, {server.url("/b"), path("b.txt"), 0, 0}});
    const QString other = path("new.mdb");
    SiteListFixture::create(other, {{server.url("/new"), path("new.txt"), 0, 0}});
    // Renamed over the list while the first page is on its way.
    connect(&server, &TestHttpServer::requestReceived, this, [&](const QByteArray& requested) {
        // At this moment the run has begun with the old list and has its first page still to come.
        if (requested == "/a")
            QCOMPARE(::rename(qPrintable(other), qPrintable(list())), 0);
    });
    // The window's own look meanwhile sees the new file, and leaves the run its list.
    QString saidDuringRun;
    QTimer look;
    // Fires within the run and keeps the notice it saw last, as that text is gone or changed by
    // the time the click returns.
    connect(&look, &QTimer::timeout, this, [&] {
        if (m_form->retrievalRun().isRunning() && noticeIs("taken the site list's name"))
            saidDuringRun = m_form->noticeText();
    });
    look.start(100);
    find<QPushButton>("Command1")->click();
    look.stop();
    QVERIFY2(saidDuringRun.contains("The run goes on with the list it began with"),
             qPrintable(saidDuringRun));
    QCOMPARE(m_form->statusText(), QString("Finished retrieval!"));
    // Both pages of the old list are written and the new list's page isn't, although the name had
    // led to the new file since the first request.
    QCOMPARE(SiteListFixture::fileBytes(path("a.txt")), QByteArray("a\r\n"));
    QCOMPARE(SiteListFixture::fileBytes(path("b.txt")), QByteArray("b\r\n"));
    QVERIFY(!QFile::exists(path("new.txt")));
    // Once it has ended, the window shows the new file, and the next run reads it.
    QCOMPARE(m_form->sites().count(), 1);
    QVERIFY2(noticeIs("taken the site list's name"), qPrintable(m_form->noticeText()));
    // Removed so that its absence after the second run proves something: a run that still used the
    // old list would write it again.
    QVERIFY(QFile::remove(path("a.txt")));
    find<QPushButton>("Command1")->click();
    QCOMPARE(SiteListFixture::fileBytes(path("new.txt")), QByteArray("new\r\n"));
    QVERIFY(!QFile::exists(path("a.txt")));
}

// Makes a QApplication, without which no widget can be created. The include after it brings in the
// code moc generates from this source, needed because the class with Q_OBJECT is defined here and
// not in a header.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
