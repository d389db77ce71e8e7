/*
 * Lays out four buttons round a caption and turns their clicks into moves of the site list's
 * cursor. Each go method passes its move as a lambda to SiteEditor::moveFromShown, which first
 * puts the cursor back on the record an unfinished edit keeps shown, then runs the move. The
 * lambdas must therefore read the cursor's place themselves: a row read before the call could be
 * the one the run has moved on to.
 */
#include "recordnavigator.h"

#include "siteeditor.h"
#include "sitelist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>

RecordNavigator::RecordNavigator(SiteList& sites, SiteEditor& editor, const QString& caption,
                                 QWidget* parent)
    : QWidget(parent), m_sites(sites), m_editor(editor)
{
    auto* layout = new QHBoxLayout(this);
    // One pixel all round keeps the buttons and the caption off the frame that paintEvent draws.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    QToolButton* first = button(QStringLiteral("first"), Qt::LeftArrow, true);
    QToolButton* previous = button(QStringLiteral("previous"), Qt::LeftArrow, false);
    QToolButton* next = button(QStringLiteral("next"), Qt::RightArrow, false);
    QToolButton* last = button(QStringLiteral("last"), Qt::RightArrow, true);
    auto* label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("caption"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(first);
    layout->addWidget(previous);
    layout->addWidget(label, 1);
    layout->addWidget(next);
    layout->addWidget(last);
    connect(first, &QToolButton::clicked, this, &RecordNavigator::goFirst);
    connect(previous, &QToolButton::clicked, this, &RecordNavigator::goPrevious);
    connect(next, &QToolButton::clicked, this, &RecordNavigator::goNext);
    connect(last, &QToolButton::clicked, this, &RecordNavigator::goLast);
}

void RecordNavigator::goFirst()
{
    m_editor.moveFromShown([this] {
        if (m_sites.count() > 0) // the new record of an empty list stays
            m_sites.cursor().first();
    });
}

void RecordNavigator::goPrevious()
{
    m_editor.moveFromShown([this] {
        SiteCursor& cursor = m_sites.cursor();
        if (cursor.atEnd()) { // the new record, too, stands after the last
            if (m_sites.count() > 0)
                cursor.last();
        } else {
            cursor.previous();
        }
    });
}

void RecordNavigator::goNext()
{
    m_editor.moveFromShown([this] {
        SiteCursor& cursor = m_sites.cursor();
        // Asked before atEnd(), which is true for a new record as well and would send the cursor
        // to the first record.
        if (cursor.onNew())
            return; // nothing follows it
        if (cursor.atEnd()) {
            if (m_sites.count() > 0)
                cursor.first();
        } else if (cursor.currentRow() + 1 < m_sites.count()) {
            // Reached only when a row follows: of 5 records, row 3 passes (4 < 5) and row 4 does
            // not (5 < 5), so the cursor stays on the last.
            cursor.next();
        }
    });
}

void RecordNavigator::goLast()
{
    m_editor.moveFromShown([this] {
        if (m_sites.count() > 0)
            m_sites.cursor().last();
    });
}

QToolButton* RecordNavigator::button(const QString& name, Qt::ArrowType arrow, bool toEnd)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    // A click leaves the focus in the field being typed into, so the edit is not ended by a loss
    // of focus before moveFromShown runs.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(false);
    button->setFixedWidth(toEnd ? 20 : 16);
    if (toEnd) {
        // An arrow against a bar: the first and last record.
        button->setText(arrow == Qt::LeftArrow ? QStringLiteral("|\u25C0")
                                               : QStringLiteral("\u25B6|"));
    } else {
        button->setArrowType(arrow);
    }
    // The object name also makes the tooltip: "first" gives "First record".
    button->setToolTip(name.left(1).toUpper() + name.mid(1) + QStringLiteral(" record"));
    return button;
}

void RecordNavigator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    // Comes before the state is changed below, since initFrom sets the state anew and would drop
    // State_Sunken.
    frame.initFrom(this);
    frame.lineWidth = 1;
    frame.frameShape = QFrame::Panel;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}
