#include "form1.h"

#include "artwork.h"
#include "frameextents.h"
#include "noticeline.h"
#include "recordnavigator.h"
#include "sidetabcontrol.h"
#include "startup.h"
#include "statuspanel.h"
#include "unattendedrun.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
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
                // The current record, or the one an edit keeps shown.
                for (const int row : {m_cursor.currentRow(), m_editor.shownRow()}) {
                    if (row >= from.row() && row <= to.row()) {
                        showCurrentRecord();
                        return;
                    }
                }
            });
    connect(&m_editor, &SiteEditor::shownChanged, this, &Form1::showCurrentRecord);

    // Other programs may keep the same list; a calm look now and then keeps the view in step.
    m_watch.setParent(this);
    m_watch.setObjectName(QStringLiteral("watch"));
    m_watch.setInterval(WatchIntervalMs);
    connect(&m_watch, &QTimer::timeout, this, &Form1::lookAtList);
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
    auto* navigator =
        place(new RecordNavigator(m_sites, m_editor, QStringLiteral("Sites Database"), page),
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

    m_notice = place(new NoticeLine(m_notices, page), "Label4", twipRect(480, 450, 4695, 255));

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
            [this](const QString& text) { m_editor.type(SiteRecord::Url, text); });
    connect(m_outFile, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_editor.type(SiteRecord::OutFile, text); });
    // Enter, or the focus leaving the field (for another field, another tab, another window).
    for (QLineEdit* field : {m_url, m_outFile})
        connect(field, &QLineEdit::editingFinished, this, [this] { m_editor.finishTyping(); });
    connect(m_strip, &QCheckBox::clicked, this,
            [this](bool ticked) { m_editor.tick(SiteRecord::StripHtml, ticked); });
    connect(m_append, &QCheckBox::clicked, this,
            [this](bool ticked) { m_editor.tick(SiteRecord::Append, ticked); });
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
    m_sites.setFollowsReplacement(true);
    showCurrentRecord();
    return true;
}

void Form1::lookAtList()
{
    if (m_run.isRunning()) {
        if (m_sites.replacedOnDisk() && !m_notices.has(Notices::ListReplaced))
            m_editor.listReplacedDuringRun();
    } else {
        m_sites.reopenIfReplaced();
    }
    m_sites.refreshIfChanged();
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
    // Escape finishes an edit as Enter does: what was typed is kept, and a record the edit kept
    // shown gives way to the current one.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (watched == m_url || watched == m_outFile)) {
        m_editor.finishTyping();
        return true;
    }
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
        lookAtList();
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
    return m_notices.fullText();
}

bool Form1::exitOnCompletion() const
{
    return m_exitOnCompletion->isChecked();
}

void Form1::unload()
{
    // Ended this way the program says on stderr what the unattended run would have, and ends
    // with its status.
    for (const QString& line : m_report.ended(m_run.failedRetrievals()))
        Startup::tell(line);
    close();
}

void Form1::retrievalFailed(const QString& address, const QString& reason)
{
    m_report.retrievalFailed(address, reason);
    noteRunError(QStringLiteral("%1: %2").arg(address, reason));
}

void Form1::waitingForAnotherRun(const QString& notice)
{
    setRunWait(notice);
}

void Form1::waitingToTryAgain(const QString& notice)
{
    // The record at its turn, whose page began last.
    setRunWait(notice, m_runAddress);
}

void Form1::setRunWait(const QString& notice, const QString& address)
{
    // The notice line is on the Sites tab; Begin Retrieval is on the Program tab, where the
    // status line alone would go on saying "Beginning retrieval of" through the whole wait.
    m_notices.set(Notices::RunWait, notice);
    m_statusPanel->setWaiting(notice, notice.isEmpty() ? QString() : address);
}

void Form1::retrievalBegun(const QString& address)
{
    m_runAddress = address;
    setRunWait({}); // the other run has ended
}

void Form1::noteRunError(const QString& text)
{
    for (const QString& line : m_report.errorLines(text))
        m_errors->appendPlainText(line);
    QScrollBar* scroll = m_errors->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void Form1::command1Click()
{
    if (m_run.isRunning())
        return; // a press while a run waits does nothing
    // The run reads the file that is under the list's name now, and keeps it to its end: what
    // is typed meanwhile into another file's place waits for it.
    m_sites.reopenIfReplaced();
    m_editor.runStarting();
    m_report.begin();
    m_sites.setFollowsReplacement(false);
    // Once the run has told how it ended, of the records it read.
    const auto followAgain = qScopeGuard([this] {
        m_sites.setFollowsReplacement(true);
        lookAtList();
    });
    if (!m_run.run()) {
        if (exitOnCompletion()) {
            // As the unattended run ends on such a failure: the lines on stderr, status 1.
            const QString ending = UnattendedRun::endingFailureLine(m_run, m_sites);
            for (const QString& line : m_report.failedToRun(ending))
                Startup::tell(line);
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
    m_editor.runEnded();
}

void Form1::command2Click(int index)
{
    if (index == 0)
        m_editor.add();
    else
        m_editor.deleteCurrent();
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Never cancelled, whatever asked for it. What was typed is stored; what waits on a lock
    // gets one last, longer try.
    event->accept();
    storeEdits(3000);
    if (m_editor.hasWaitingEdits())
        m_reportFailure(QStringLiteral("What you typed last could not be saved: another "
                                       "program still has the site list locked."));
    // A run ends here, at its record, as at its end: the pages of the records before it go
    // into their files, their results are stored and all it wrote is put on disk.
    m_run.endAtClose();
    m_endProgram(m_report.exitStatus());
}

void Form1::storeEdits(int busyMs)
{
    m_editor.storeEdits(busyMs);
}

void Form1::showCurrentRecord()
{
    if (m_editor.holdsFields())
        return;
    const bool current = m_editor.takeCurrent();
    for (QWidget* field : std::initializer_list<QWidget*>{m_url, m_outFile, m_strip, m_append})
        field->setEnabled(current);
    const SiteEditor::Shown shown = m_editor.shown();
    const QString url = shown.record.url.value_or(QString());
    const QString outFile = shown.record.outFile.value_or(QString());
    if (m_url->text() != url)
        m_url->setText(url);
    if (m_outFile->text() != outFile)
        m_outFile->setText(outFile);
    m_strip->setChecked(shown.record.stripHtml.value_or(false));
    m_append->setChecked(shown.record.append.value_or(false));
    markUnsaved(m_url, shown.unsaved[SiteRecord::Url]);
    markUnsaved(m_outFile, shown.unsaved[SiteRecord::OutFile]);
    markUnsaved(m_strip, shown.unsaved[SiteRecord::StripHtml]);
    markUnsaved(m_append, shown.unsaved[SiteRecord::Append]);
}
