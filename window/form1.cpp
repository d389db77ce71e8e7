#include "form1.h"

#include "artwork.h"
#include "outputfile.h"
#include "recordnavigator.h"
#include "sidetabcontrol.h"
#include "startup.h"
#include "windowmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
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
} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_run(m_sites, m_fetcher, *this), m_endProgram(&Startup::endProgram),
      m_reportFailure(&WindowMain::reportFailure)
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
    m_statusPanel = new QLabel(statusBar);
    m_statusPanel->setObjectName(QStringLiteral("StatusBar1_panel1"));
    m_statusPanel->setFrameShape(QFrame::Panel);
    m_statusPanel->setFrameShadow(QFrame::Sunken);
    m_statusPanel->setTextFormat(Qt::PlainText);
    m_statusPanel->setGeometry(statusBar->rect());

    setFocusOrder();

    connect(&m_sites, &SiteList::currentRowChanged, this, &Form1::showCurrentRecord);
    connect(&m_sites, &SiteList::modelReset, this, &Form1::showCurrentRecord);
    connect(&m_sites, &SiteList::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                if (m_sites.currentRow() >= from.row() && m_sites.currentRow() <= to.row())
                    showCurrentRecord();
            });
    connect(&m_sites, &SiteList::storeFailed, this,
            [this](const QString& message) { m_reportFailure(message); });
}

void Form1::buildProgramTab(QWidget* page)
{
    place(new QLabel(QStringLiteral("Errors:"), page), "Label1", twipRect(480, 120, 3735, 255));
    m_errors = place(new QPlainTextEdit(page), "Text1", twipRect(480, 360, 4575, 1335));
    m_errors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->setTabChangesFocus(true);
    m_exitOnCompletion = place(new QCheckBox(QStringLiteral("Exit program on completion"), page),
                               "Check1", twipRect(480, 1850, 2295, 255));
    m_begin = place(new QPushButton(QStringLiteral("Begin Retrieval"), page), "Command1",
                    twipRect(480, 2300, 4575, 375));
    m_begin->setAutoDefault(false);
    connect(m_begin, &QPushButton::clicked, this, &Form1::command1Click);
}

void Form1::buildSitesTab(QWidget* page)
{
    place(new RecordNavigator(m_sites, QStringLiteral("Sites Database"), page), "Data1",
          twipRect(480, 120, 2535, 300));
    m_add = place(new QPushButton(QStringLiteral("&Add"), page), "Command2_0",
                  twipRect(3120, 120, 975, 300));
    m_delete = place(new QPushButton(QStringLiteral("&Delete"), page), "Command2_1",
                     twipRect(4200, 120, 975, 300));
    for (QPushButton* button : {m_add, m_delete})
        button->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] { command2Click(0); });
    connect(m_delete, &QPushButton::clicked, this, [this] { command2Click(1); });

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

    // Every keystroke and tick reaches the site list at once, so closing the window, which
    // ends the program there and then, loses nothing.
    for (QLineEdit* field : {m_url, m_outFile})
        field->setMaxLength(std::numeric_limits<int>::max());
    connect(m_url, &QLineEdit::textEdited, this,
            [this](const QString& text) { editField(SiteRecord::Url, text); });
    connect(m_outFile, &QLineEdit::textEdited, this,
            [this](const QString& text) { editField(SiteRecord::OutFile, text); });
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

bool Form1::load(const QString& siteListPath, QString* error)
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QPointF place =
            Startup::centredTopLeft(screen->geometry().size(), frameGeometry().size());
        move(qRound(place.x()), qRound(place.y()));
    }
    if (!m_sites.open(siteListPath, QStringLiteral("Sites"))) {
        if (error)
            *error = m_sites.errorString();
        return false;
    }
    return true;
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_firstShow) {
        m_firstShow = false;
        m_add->setFocus(Qt::OtherFocusReason);
    }
}

QString Form1::statusText() const
{
    return m_statusPanel->text();
}

void Form1::setStatusText(const QString& text)
{
    m_statusPanel->setText(text);
    emit statusTextChanged(text);
}

bool Form1::exitOnCompletion() const
{
    return m_exitOnCompletion->isChecked();
}

void Form1::unload()
{
    close();
}

void Form1::retrievalFailed(const QString& address, const QString& reason)
{
    m_errors->appendPlainText(QStringLiteral("%1: %2").arg(address, reason));
}

void Form1::command1Click()
{
    if (!m_run.run())
        m_reportFailure(m_run.failureMessage());
}

void Form1::command2Click(int index)
{
    if (index == 0) {
        m_sites.addBlank();
    } else {
        m_sites.removeCurrent();
        m_sites.first();
    }
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Never cancelled, whatever asked for it.
    event->accept();
    OutputFile::cutInterruptedAppend(); // an append it interrupts is not left half done
    m_endProgram(0);
}

void Form1::showCurrentRecord()
{
    const QVariant url = m_sites.fieldValue(QStringLiteral("URL"));
    const QVariant outFile = m_sites.fieldValue(QStringLiteral("OutFile"));
    if (m_url->text() != url.toString())
        m_url->setText(url.toString());
    if (m_outFile->text() != outFile.toString())
        m_outFile->setText(outFile.toString());
    m_strip->setChecked(m_sites.fieldValue(QStringLiteral("StripHTML")).toBool());
    m_append->setChecked(m_sites.fieldValue(QStringLiteral("Append")).toBool());
}

void Form1::editField(SiteRecord::Field field, const QVariant& value)
{
    if (m_sites.atEnd())
        return; // no record to write to: the field only shows what was typed
    m_sites.setData(m_sites.index(m_sites.currentRow(), field), value);
}
