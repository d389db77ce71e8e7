#include "form1.h"

#include "artwork.h"
#include "frameextents.h"
#include "lastresults.h"
#include "noticeline.h"
#include "recordnavigator.h"
#include "sidetabcontrol.h"
#include "startup.h"
#include "statuspanel.h"
#include "unattendedrun.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>

#include <limits>

namespace {
// Places and sizes are designed in twips; 15 twips make one pixel at 96 dots per inch, and
// Qt's own scaling takes care of denser screens.
int px(int twips)
{
    return qRound(twips / 15.0);
}
QRect twipRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

template <typename W> W* place(W* widget, const char* name, QRect geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// A caption as shown: "&&" stands for one "&", a lone "&" only marks the access key.
QString shownCaption(const char* caption)
{
    QString shown;
    const QString text = QString::fromUtf8(caption);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A field whose typed value is not in the file yet stands out in this colour.
const QColor UnsavedColour(255, 236, 150);

void markUnsaved(QWidget* field, bool unsaved)
{
    if (field->property("unsaved").toBool() == unsaved)
        return;
    field->setProperty("unsaved", unsaved);
    QPalette palette = field->parentWidget()->palette();
    if (unsaved) {
        palette.setColor(QPalette::Base, UnsavedColour);
        palette.setColor(QPalette::Window, UnsavedColour);
    }
    field->setPalette(palette);
    field->setAutoFillBackground(unsaved);
    field->setToolTip(unsaved ? QStringLiteral("Not saved yet: another program has the site "
                                               "list locked. It is saved when the lock goes.")
                              : QString());
}

QString whichRecord(const SiteRecord& record)
{
    if (record.url && !record.url->isEmpty())
        return QStringLiteral("the record for %1").arg(*record.url);
    return QStringLiteral("a record without URL");
}

// An Alt+letter that no control answers to reaches the focused field as a plain key press:
// it must not type the letter.
bool isUnansweredAltLetter(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers held = key.modifiers();
    return held.testFlag(Qt::AltModifier) && !held.testFlag(Qt::ControlModifier) &&
           !key.text().isEmpty() && key.text().at(0).isPrint();
}
} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_run(m_sites, m_fetcher, *this), m_endProgram(&Startup::endProgram),
      m_reportFailure([this](const QString& message) {
          QMessageBox::warning(this, Startup::programTitle(), message);
      })
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Startup::programTitle());
    setWindowIcon(QIcon(QPixmap::fromImage(Artwork::icon())));
    setFixedSize(px(5340), px(3210));
    // The small dialog face the layout was drawn for; the tabs have their own below.
    QFont dialogFont(QStringLiteral("Liberation Sans"));
    dialogFont.setPointSizeF(8.25);
    setFont(dialogFont);
    move(px(2445), px(3105));

    m_tabs = place(new SideTabControl(this), "SSTab1", twipRect(0, 15, 5295, 2895));
    QFont tabFont(QStringLiteral("Arial"));
    tabFont.setPointSizeF(8.25);
    tabFont.setWeight(QFont::Normal);
    m_tabs->tabBar()->setFont(tabFont);
    m_tabs->tabBar()->setObjectName(QStringLiteral("SSTab1_tabs"));
    buildProgramTab(m_tabs->addTab(QStringLiteral("Program")));
    buildSitesTab(m_tabs->addTab(QStringLiteral("Sites")));
    buildAboutTab(m_tabs->addTab(QStringLiteral("About...")));
    m_tabs->setCurrentIndex(1);

    // One sunken panel that fills the whole bar.
    auto* statusBar = place(new QWidget(this), "StatusBar1", twipRect(0, 2940, 5340, 270));
    m_statusPanel = new StatusPanel(statusBar);
    m_statusPanel->setObjectName(QStringLiteral("StatusBar1_panel1"));
    m_statusPanel->setGeometry(statusBar->rect());

    setFocusOrder();
    enableRecordKeys();
    connect(m_tabs->tabBar(), &QTabBar::currentChanged, this, &Form1::enableRecordKeys);

    connect(&m_cursor, &SiteCursor::currentRowChanged, this, &Form1::showCurrentRecord);
    connect(&m_model, &SiteListModel::modelReset, this, &Form1::showCurrentRecord);
    connect(&m_model, &SiteListModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                if (m_cursor.currentRow() >= from.row() && m_cursor.currentRow() <= to.row())
                    showCurrentRecord();
            });
    connect(&m_sites, &SiteList::waitingEditEnded, this, &Form1::editEnded);
    connect(&m_sites, &SiteList::newStored, this, [this](qint64 key, qint64 rowId) {
        // Stored late, as a lock went: it stays the record shown, and what is typed there now
        // is an edit of the stored record, never a second one.
        const int row = m_sites.rowOf(rowId);
        if (m_typed && m_typed->newKey == key) {
            m_typed->newKey = 0;
            m_typed->shown = m_sites.record(row);
        }
        if (m_shownNewKey == key && m_cursor.onNew()) {
            m_shownNewKey = 0;
            m_shownRowId = rowId;
        }
    });
    connect(&m_sites, &SiteList::changedElsewhere, this, [this](bool currentGone) {
        if (currentGone)
            setNotice(QStringLiteral("The record shown was deleted by another program."),
                      QStringLiteral("Another program deleted the record that was shown; the "
                                     "Sites tab shows the list as it is now."));
    });

    // Other programs may keep the same list; a calm look now and then keeps the view in step.
    m_watch.setParent(this);
    m_watch.setObjectName(QStringLiteral("watch"));
    m_watch.setInterval(WatchIntervalMs);
    connect(&m_watch, &QTimer::timeout, &m_sites, &SiteList::refreshIfChanged);
}

Form1::~Form1()
{
    // The controls go once this is a plain widget again: nothing they signal on the way out
    // (the tab row its last tab, a field its lost focus) may reach it.
    disconnect(m_tabs->tabBar(), nullptr, this, nullptr);
    for (QLineEdit* field : {m_url, m_outFile})
        disconnect(field, nullptr, this, nullptr);
}

void Form1::buildProgramTab(QWidget* page)
{
    place(new QLabel(QStringLiteral("Errors:"), page), "Label1", twipRect(480, 120, 3735, 255));
    m_errors = place(new QPlainTextEdit(page), "Text1", twipRect(480, 360, 4575, 1335));
    m_errors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->setTabChangesFocus(true);
    m_errors->setMaximumBlockCount(2000); // the newest failures; older ones go
    m_exitOnCompletion = place(new QCheckBox(QStringLiteral("Exit program on completion"), page),
                               "Check1", twipRect(480, 1850, 2295, 255));
    m_begin = place(new QPushButton(QStringLiteral("Begin Retrieval"), page), "Command1",
                    twipRect(480, 2300, 4575, 375));
    m_begin->setAutoDefault(false);
    connect(m_begin, &QPushButton::clicked, this, &Form1::command1Click);
}

void Form1::buildSitesTab(QWidget* page)
{
    auto* navigator = place(new RecordNavigator(m_sites, QStringLiteral("Sites Database"), page),
                            "Data1", twipRect(480, 120, 2535, 300));
    // Keys of the usual forms, wherever the focus is in the window (the tab row included)
    // while this tab is shown; enableRecordKeys() turns them off while another tab is.
    const std::pair<QKeySequence, void (RecordNavigator::*)()> keys[] = {
        {QKeySequence(Qt::Key_PageUp), &RecordNavigator::goPrevious},
        {QKeySequence(Qt::Key_PageDown), &RecordNavigator::goNext},
        {QKeySequence(Qt::ControlModifier | Qt::Key_Home), &RecordNavigator::goFirst},
        {QKeySequence(Qt::ControlModifier | Qt::Key_End), &RecordNavigator::goLast}};
    for (const auto& [key, move] : keys) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, navigator, move);
        m_recordKeys.append(shortcut);
    }
    m_add = place(new QPushButton(QStringLiteral("&Add"), page), "Command2_0",
                  twipRect(3120, 120, 975, 300));
    m_delete = place(new QPushButton(QStringLiteral("&Delete"), page), "Command2_1",
                     twipRect(4200, 120, 975, 300));
    for (QPushButton* button : {m_add, m_delete})
        button->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] { command2Click(0); });
    connect(m_delete, &QPushButton::clicked, this, [this] { command2Click(1); });

    m_notice = place(new NoticeLine(page), "Label4", twipRect(480, 450, 4695, 255));

    place(new QLabel(QStringLiteral("URL to Retrieve:"), page), "Label2_0",
          twipRect(480, 720, 3045, 255));
    m_url = place(new QLineEdit(page), "Text2_0", twipRect(480, 960, 3855, 285));
    place(new QLabel(QStringLiteral("Output Filename:"), page), "Label2_1",
          twipRect(480, 1320, 3015, 255));
    m_outFile = place(new QLineEdit(page), "Text2_1", twipRect(480, 1560, 3855, 285));
    m_strip = place(new QCheckBox(QStringLiteral("Strip HTML codes from incoming data"), page),
                    "Check2_1", twipRect(480, 2040, 3855, 255));
    m_append = place(new QCheckBox(QStringLiteral("Append to output file"), page), "Check2_0",
                     twipRect(480, 2400, 3855, 255));

    // Text reaches the site list when its edit is finished, a tick at once; an edit that meets
    // a lock waits, marked.
    for (QLineEdit* field : {m_url, m_outFile})
        field->setMaxLength(std::numeric_limits<int>::max());
    for (QWidget* field : std::initializer_list<QWidget*>{m_url, m_outFile, m_errors})
        field->installEventFilter(this);
    connect(m_url, &QLineEdit::textEdited, this,
            [this](const QString& text) { typeField(SiteRecord::Url, text); });
    connect(m_outFile, &QLineEdit::textEdited, this,
            [this](const QString& text) { typeField(SiteRecord::OutFile, text); });
    // Enter, or the focus leaving the field (for another field, another tab, another window).
    for (QLineEdit* field : {m_url, m_outFile})
        connect(field, &QLineEdit::editingFinished, this, &Form1::storeTyped);
    connect(m_strip, &QCheckBox::clicked, this,
            [this](bool ticked) { editField(SiteRecord::StripHtml, ticked); });
    connect(m_append, &QCheckBox::clicked, this,
            [this](bool ticked) { editField(SiteRecord::Append, ticked); });
}

void Form1::buildAboutTab(QWidget* page)
{
    auto* picture = place(new QLabel(page), "Image1", twipRect(480, 120, 1020, 750));
    picture->setFrameShape(QFrame::Box);
    picture->setLineWidth(1);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setPixmap(QPixmap::fromImage(Artwork::aboutPicture()));
    picture->setScaledContents(false);

    place(new QLabel(QStringLiteral("Pagelark, Version 2.0"), page), "Label3_0",
          twipRect(1560, 360, 3495, 255));
    place(new QLabel(QStringLiteral("Released December 2026, for Linux."), page), "Label3_1",
          twipRect(1560, 600, 2775, 255));
    place(wrappedLabel(shownCaption("Pagelark is a quick && dirty method to snatch pages from the "
                                    "WWW to your local machine.  It allows you the option of "
                                    "stripping HTML from the source as well as appending to an "
                                    "ongoing log."),
                       page),
          "Label3_2", twipRect(480, 960, 4695, 855));
    place(wrappedLabel(QStringLiteral("Free software under the MIT licence: use, copy, change and "
                                      "share it freely, keeping the notice. It comes with no "
                                      "warranty; mind each site's terms when you copy its pages."),
                       page),
          "Label3_3", twipRect(480, 1840, 4695, 855));
}

void Form1::setFocusOrder()
{
    const QList<QWidget*> order = {
        m_add,    m_delete,         m_url,   m_outFile, m_strip,
        m_append, m_tabs->tabBar(), m_begin, m_errors,  m_exitOnCompletion};
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void Form1::enableRecordKeys()
{
    // On another tab they would move records out of sight, and Page Up and Down belong to
    // the Errors box there.
    for (QShortcut* key : m_recordKeys)
        key->setEnabled(m_tabs->currentIndex() == 1);
}

bool Form1::load(const QString& siteListPath, QString* error)
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The whole window is centred, frame included, where the window manager tells its
        // frame before the window shows; else its client area is.
        winId(); // the native window, which the window manager is asked about
        const std::optional<QMargins> frame =
            FrameExtents::ask(windowHandle(), FrameExtentsTimeoutMs);
        const QPointF place = Startup::centredTopLeft(
            screen->geometry().size(), frame ? size().grownBy(*frame) : frameGeometry().size());
        const QPoint topLeft(qRound(place.x()), qRound(place.y()));
        if (frame) // the client area's place inside the frame centred
            setGeometry(QRect(topLeft + QPoint(frame->left(), frame->top()), size()));
        else
            move(topLeft);
    }
    if (!m_sites.open(siteListPath, QStringLiteral("Sites"))) {
        if (error)
            *error = m_sites.errorString();
        return false;
    }
    m_sites.setBusyTimeout(BusyTimeoutMs);
    showCurrentRecord();
    return true;
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_firstShow) {
        m_firstShow = false;
        m_add->setFocus(Qt::OtherFocusReason);
    }
    m_watch.start();
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isUnansweredAltLetter(*static_cast<QKeyEvent*>(event)))
        return true;
    // In a one-line field Ctrl+Home and Ctrl+End would only do what Home and End do; leave
    // them to the keys that move to the first and the last record.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_sites.refreshIfChanged();
}

QString Form1::statusText() const
{
    return m_statusPanel->status();
}

void Form1::setStatusText(const QString& text)
{
    m_statusPanel->setStatus(text);
    emit statusTextChanged(text);
}

QString Form1::noticeText() const
{
    return m_notice->fullText();
}

bool Form1::exitOnCompletion() const
{
    return m_exitOnCompletion->isChecked();
}

void Form1::unload()
{
    // Ended this way the program says on stderr what the unattended run would have, and ends
    // with its status.
    m_exitStatus =
        m_run.failedRetrievals() > 0 ? UnattendedRun::SomePagesFailed : UnattendedRun::AllFetched;
    for (const QString& line : std::as_const(m_runFailureLines))
        Startup::tell(line);
    close();
}

void Form1::retrievalFailed(const QString& address, const QString& reason)
{
    m_runFailureLines.append(UnattendedRun::retrievalFailureLine(address, reason));
    noteRunError(QStringLiteral("%1: %2").arg(address, reason));
}

void Form1::waitingForAnotherRun(const QString& notice)
{
    setRunWait(notice);
}

void Form1::waitingToTryAgain(const QString& notice)
{
    setRunWait(notice);
}

void Form1::setRunWait(const QString& notice)
{
    // The notice line is on the Sites tab; Begin Retrieval is on the Program tab, where the
    // status line alone would go on saying "Beginning retrieval of" through the whole wait.
    m_notice->set(NoticeLine::RunWait, notice);
    m_statusPanel->setWaiting(notice);
}

void Form1::retrievalBegun(const QString&)
{
    setRunWait({}); // the other run has ended
}

void Form1::noteRunError(const QString& text)
{
    if (!m_runHeadingWritten) {
        m_runHeadingWritten = true;
        m_errors->appendPlainText(
            QStringLiteral("Run of %1:")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    m_errors->appendPlainText(QStringLiteral("  ") + text);
    QScrollBar* scroll = m_errors->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void Form1::command1Click()
{
    if (m_run.isRunning())
        return;   // a press while a run waits does nothing
    storeTyped(); // the run reads the list as it is stored
    m_runHeadingWritten = false;
    m_runFailureLines.clear();
    m_runLeftNoRecord = false;
    if (!m_run.run()) {
        if (exitOnCompletion()) {
            // As the unattended run ends on such a failure: the lines on stderr, status 1.
            m_runFailureLines.append(UnattendedRun::endingFailureLine(m_run, m_sites));
            for (const QString& line : std::as_const(m_runFailureLines))
                Startup::tell(line);
            m_exitStatus = UnattendedRun::Failed;
            close();
            return;
        }
        // The run ends at the failing record; the window stays, with the message kept below
        // "Errors:" once the box is gone.
        noteRunError(m_run.failureMessage() + QStringLiteral(" (the run stopped here)"));
        m_reportFailure(m_run.failureMessage());
        setRunWait({});
        return;
    }
    setRunWait({});
    m_runLeftNoRecord = m_cursor.atEnd();
    noteRunEnded();
}

void Form1::noteRunEnded()
{
    if (!m_runLeftNoRecord || !m_cursor.atEnd() || m_cursor.onNew()) {
        m_runLeftNoRecord = false;
        m_notice->clear(NoticeLine::RunEnded);
        return;
    }
    // Greyed and blank, the tab would look like an emptied list.
    const int count = m_sites.count();
    if (count == 0) {
        m_notice->set(NoticeLine::RunEnded,
                      QStringLiteral("No record is current: the list is empty."),
                      QStringLiteral("The run has ended and no record is current: the site list "
                                     "is empty. \"Add\" makes a record."));
        return;
    }
    const QString records =
        count == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(count);
    m_notice->set(NoticeLine::RunEnded,
                  QStringLiteral("No record is current (%1). Page Up shows the last.").arg(records),
                  QStringLiteral("The run has ended and no record is current; the site list "
                                 "has %1. Page Up shows the last record, Page Down the first.")
                      .arg(records));
}

void Form1::command2Click(int index)
{
    if (index == 0) {
        // Nothing is written yet: the record it shows reaches the file with its first field.
        m_sites.addNew();
        return;
    }
    if (const qint64 newKey = m_sites.newKey()) {
        // The new record goes as it came: no file ever held it.
        if (m_typed && m_typed->newKey == newKey)
            m_typed.reset();
        m_sites.forgetNew(newKey);
        m_holdFields = true; // as below
        m_cursor.first();
        m_holdFields = false;
        showCurrentRecord();
        setNotice(QStringLiteral("The new record was not kept."),
                  QStringLiteral("The new record, which was not saved yet, was not kept; the "
                                 "first record of the list is shown."));
        return;
    }
    if (m_cursor.atEnd())
        return; // nothing to delete
    // Named as it was when the button was pressed: the run may have moved the cursor just
    // before.
    const SiteRecord deleted = m_sites.record(m_cursor.currentRow());
    const int number = m_cursor.currentRow() + 1;
    if (m_typed && m_typed->shown.rowId == deleted.rowId)
        m_typed.reset(); // typed into the record the user deletes
    // No record is current for a moment in between: the fields stay as they are meanwhile,
    // since greying the focused one would send the focus elsewhere.
    m_holdFields = true;
    const bool removed = m_sites.removeCurrent();
    if (removed)
        m_cursor.first();
    m_holdFields = false;
    showCurrentRecord();
    if (!removed) {
        noteRefused(QStringLiteral("Not deleted: "));
        return; // the record stays shown, as it now is
    }
    const QString brief =
        deleted.url && !deleted.url->isEmpty()
            ? QStringLiteral("Deleted record %1: %2").arg(number).arg(*deleted.url)
            : QStringLiteral("Deleted record %1, which had no URL.").arg(number);
    setNotice(brief, QStringLiteral("Deleted record %1, %2; the first record of the list is "
                                    "shown.")
                         .arg(number)
                         .arg(whichRecord(deleted)));
}

void Form1::noteRefused(const QString& what)
{
    // The store's message names the file first and its reason last.
    const QString message = m_sites.errorString();
    setNotice(what + message.section(QStringLiteral(": "), -1), what + message);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Never cancelled, whatever asked for it. What was typed is stored; what waits on a lock
    // gets one last, longer try.
    event->accept();
    storeEdits(3000);
    if (m_sites.hasWaitingEdits())
        m_reportFailure(QStringLiteral("What you typed last could not be saved: another "
                                       "program still has the site list locked."));
    // A run ends here, at its record; the pages of the records before it go into their files.
    RetrievalRun::finishWrites();
    m_endProgram(m_exitStatus);
}

void Form1::storeEdits(int busyMs)
{
    storeTyped();
    if (!m_sites.hasWaitingEdits())
        return;
    m_sites.setBusyTimeout(busyMs);
    m_sites.storeWaiting();
    m_sites.setBusyTimeout(BusyTimeoutMs);
}

void Form1::setNotice(const QString& brief, const QString& full)
{
    m_notice->set(NoticeLine::Edit, brief, full);
}

void Form1::editEnded(const SiteRecord& shown, SiteList::StoreResult result)
{
    switch (result) {
    case SiteList::StoreResult::Stored:
        if (!noteStoredElsewhere(shown) && !m_sites.hasWaitingEdits())
            setNotice(QStringLiteral("Saved: the site list is free again."));
        break;
    case SiteList::StoreResult::Changed:
        setNotice(QStringLiteral("Not saved: another program changed the record first."),
                  QStringLiteral("What you typed for %1 was not saved: another program changed "
                                 "that record meanwhile. The Sites tab shows the list as it is "
                                 "now.")
                      .arg(whichRecord(shown)));
        break;
    case SiteList::StoreResult::Removed:
        setNotice(QStringLiteral("Not saved: another program deleted the record."),
                  QStringLiteral("What you typed for %1 was not saved: another program deleted "
                                 "that record meanwhile. The Sites tab shows the list as it is "
                                 "now.")
                      .arg(whichRecord(shown)));
        break;
    case SiteList::StoreResult::Locked:
        setNotice(QStringLiteral("Not saved yet: another program has the list locked."),
                  QStringLiteral("Not saved yet: another program has the site list locked. What "
                                 "you typed stays in its field, marked, and is saved as soon as "
                                 "the lock goes."));
        break;
    case SiteList::StoreResult::Failed:
        noteRefused(QStringLiteral("Not saved: "));
        break;
    }
    showCurrentRecord();
}

void Form1::showCurrentRecord()
{
    if (m_holdFields)
        return;
    const qint64 rowId = m_cursor.atEnd() ? -1 : m_sites.record(m_cursor.currentRow()).rowId;
    const qint64 newKey = m_sites.newKey();
    if (rowId != m_shownRowId || newKey != m_shownNewKey) {
        // What the line said belonged to the record shown before, and what was typed there
        // is finished now.
        m_shownRowId = rowId;
        m_shownNewKey = newKey;
        m_notice->clear(NoticeLine::Edit);
        // The current record's last result, as the last run that tried it left it.
        m_notice->clear(NoticeLine::LastResult);
        LastResults results;
        if (!m_cursor.atEnd() && results.openToRead(m_sites.fileName())) {
            if (const auto last = results.of(m_sites.record(m_cursor.currentRow())))
                m_notice->set(NoticeLine::LastResult, LastResults::notice(*last));
        }
        storeTyped();
    }
    // With no record current there is nothing to type into.
    const bool current = !m_cursor.atEnd() || newKey != 0;
    for (QWidget* field : std::initializer_list<QWidget*>{m_url, m_outFile, m_strip, m_append})
        field->setEnabled(current);
    const SiteRecord stored =
        m_cursor.atEnd() ? SiteRecord() : m_sites.record(m_cursor.currentRow());
    const SiteRecord* waiting = newKey != 0         ? m_sites.waitingNew(newKey)
                                : !m_cursor.atEnd() ? m_sites.waitingEdit(stored.rowId)
                                                    : nullptr;
    SiteRecord shown = waiting ? *waiting : stored;
    if (current && m_typed && m_typed->newKey == newKey && m_typed->shown.rowId == stored.rowId) {
        // Typing goes on across a reload of the list; a new record keeps its ticks too.
        if (newKey != 0)
            shown = m_typed->wanted;
        shown.url = m_typed->wanted.url;
        shown.outFile = m_typed->wanted.outFile;
    }
    noteRunEnded();

    const QString url = shown.url.value_or(QString());
    const QString outFile = shown.outFile.value_or(QString());
    if (m_url->text() != url)
        m_url->setText(url);
    if (m_outFile->text() != outFile)
        m_outFile->setText(outFile);
    m_strip->setChecked(shown.stripHtml.value_or(false));
    m_append->setChecked(shown.append.value_or(false));
    markUnsaved(m_url, waiting && waiting->url != stored.url);
    markUnsaved(m_outFile, waiting && waiting->outFile != stored.outFile);
    markUnsaved(m_strip, waiting && waiting->stripHtml != stored.stripHtml);
    markUnsaved(m_append, waiting && waiting->append != stored.append);
}

bool Form1::startTyping()
{
    const qint64 newKey = m_sites.newKey();
    if (m_cursor.atEnd() && newKey == 0)
        return false; // cannot happen with the fields disabled; nothing to write to
    const SiteRecord stored = newKey != 0 ? SiteRecord() : m_sites.record(m_cursor.currentRow());
    if (m_typed && (m_typed->newKey != newKey || m_typed->shown.rowId != stored.rowId))
        storeTyped();
    if (!m_typed) {
        const SiteRecord* waiting =
            newKey != 0 ? m_sites.waitingNew(newKey) : m_sites.waitingEdit(stored.rowId);
        m_typed = TypedEdit{stored, waiting ? *waiting : stored, newKey};
    }
    return true;
}

void Form1::typeField(SiteRecord::Field field, const QString& text)
{
    if (startTyping())
        m_typed->wanted.setFromStored(field, SiteRecord::toStored(field, text));
}

void Form1::storeTyped()
{
    if (!m_typed)
        return;
    const TypedEdit typed = *std::exchange(m_typed, std::nullopt);
    if (typed.newKey != 0) {
        storeNewRecord(typed);
        return;
    }
    const SiteRecord* waiting = m_sites.waitingEdit(typed.shown.rowId);
    const SiteRecord& before = waiting ? *waiting : typed.shown;
    if (typed.wanted.url == before.url && typed.wanted.outFile == before.outFile)
        return; // typed back to what it was
    const SiteList::StoreResult result = m_sites.edit(typed.shown, typed.wanted);
    if (result == SiteList::StoreResult::Stored) {
        if (!noteStoredElsewhere(typed.shown) && !m_sites.hasWaitingEdits())
            setNotice({});
        return;
    }
    editEnded(typed.shown, result);
}

void Form1::storeNewRecord(const TypedEdit& typed)
{
    SiteRecord wanted = typed.wanted;
    // A field typed into and emptied again is left without a value, as one never typed into.
    for (std::optional<QString>* text : {&wanted.url, &wanted.outFile}) {
        if (*text && (*text)->isEmpty())
            text->reset();
    }
    if (!wanted.url && !wanted.outFile) {
        m_sites.forgetNew(typed.newKey); // and a store of it that waits
        return;
    }
    SiteRecord stored;
    const SiteList::StoreResult result = m_sites.storeNew(typed.newKey, wanted, &stored.rowId);
    if (result == SiteList::StoreResult::Stored) {
        if (!noteStoredElsewhere(stored) && !m_sites.hasWaitingEdits())
            setNotice({});
        return;
    }
    editEnded(stored, result);
}

bool Form1::noteStoredElsewhere(const SiteRecord& shown)
{
    // The record it was typed in is no longer the one shown (the user or the run moved on).
    const int row = m_sites.rowOf(shown.rowId);
    if (row < 0 || (!m_cursor.atEnd() && m_cursor.currentRow() == row))
        return false;
    const SiteRecord& stored = m_sites.record(row);
    const QString url = stored.url.value_or(QString());
    setNotice(url.isEmpty() ? QStringLiteral("Saved into record %1, which has no URL.").arg(row + 1)
                            : QStringLiteral("Saved into record %1: %2").arg(row + 1).arg(url),
              QStringLiteral("What you typed was saved into record %1, %2, the record it was "
                             "typed in; another record is shown now.")
                  .arg(row + 1)
                  .arg(whichRecord(stored)));
    return true;
}

void Form1::editField(SiteRecord::Field field, const QVariant& value)
{
    if (m_sites.newKey() != 0) {
        // A new record takes its ticks to the file with its first field.
        if (startTyping())
            m_typed->wanted.setFromStored(field, SiteRecord::toStored(field, value));
        return;
    }
    if (m_cursor.atEnd())
        return;   // cannot happen with the fields disabled; nothing to write to
    storeTyped(); // first, so that the tick is stored over what the file then holds
    const SiteRecord stored = m_sites.record(m_cursor.currentRow());
    const SiteRecord* waiting = m_sites.waitingEdit(stored.rowId);
    SiteRecord wanted = waiting ? *waiting : stored;
    wanted.setFromStored(field, SiteRecord::toStored(field, value));
    const SiteList::StoreResult result = m_sites.edit(stored, wanted);
    if (result == SiteList::StoreResult::Stored) {
        if (!m_sites.hasWaitingEdits())
            setNotice({});
        return;
    }
    editEnded(stored, result);
}
