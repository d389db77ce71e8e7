/*
 * Pairs a tab bar on the left edge with a list of page widgets, where a tab and its page share one
 * index. A change of the current tab reaches showPage through currentChanged, so setCurrentIndex
 * only has to tell the bar. No layout is used: resizeEvent places the pages and the bar.
 */
#include "sidetabcontrol.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

SideTabControl::SideTabControl(QWidget* parent) : QWidget(parent), m_tabBar(new QTabBar(this))
{
    m_tabBar->setShape(QTabBar::RoundedWest);
    m_tabBar->setDrawBase(false);
    m_tabBar->setExpanding(false);
    m_tabBar->setUsesScrollButtons(false);
    m_tabBar->setFocusPolicy(Qt::StrongFocus);
    connect(m_tabBar, &QTabBar::currentChanged, this, &SideTabControl::showPage);
}

QWidget* SideTabControl::addTab(const QString& caption)
{
    auto* page = new QWidget(this);
    page->setGeometry(rect());
    // Appended before its tab, because the first tab added becomes current and runs showPage at
    // once.
    m_pages.append(page);
    m_tabBar->addTab(caption);
    // A new child lies above its older siblings and would cover the bar.
    m_tabBar->raise();
    // Later tabs leave the current index alone and send no signal, so their pages are hidden here.
    showPage(m_tabBar->currentIndex());
    return page;
}

int SideTabControl::currentIndex() const
{
    return m_tabBar->currentIndex();
}

void SideTabControl::setCurrentIndex(int index)
{
    m_tabBar->setCurrentIndex(index);
}

void SideTabControl::showPage(int index)
{
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == index);
}

void SideTabControl::resizeEvent(QResizeEvent*)
{
    for (QWidget* page : m_pages)
        page->setGeometry(rect());
    const QSize hint = m_tabBar->sizeHint();
    m_tabBar->setGeometry(0, 0, TabDepth, qMin(hint.height(), height()));
}

void SideTabControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(TabDepth - 1, 0, 0, 0);
    frame.shape = QTabBar::RoundedWest;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.tabBarSize = QSize(TabDepth, m_tabBar->height());
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}
