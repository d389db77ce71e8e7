#pragma once

#include <QWidget>

class QTabBar;

// Tabs down the left edge with turned captions. Each tab's page covers the whole control, so
// the controls on a page are placed in the control's own coordinates; only the current page
// shows, and the tab row stays above the pages.
class SideTabControl : public QWidget {
    Q_OBJECT
public:
    // How deep the row of tabs is across the edge, in pixels (300 twips).
    static constexpr int TabDepth = 20;

    explicit SideTabControl(QWidget* parent = nullptr);
    QWidget* addTab(const QString& caption);
    QWidget* page(int index) const { return m_pages.value(index); }
    int currentIndex() const;
    void setCurrentIndex(int index);
    QTabBar* tabBar() const { return m_tabBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage(int index);

    QTabBar* m_tabBar;
    QList<QWidget*> m_pages;
};
