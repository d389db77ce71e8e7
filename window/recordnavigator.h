#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class SiteList;

// The bar that moves the site list's one cursor: first and previous to the left of its
// caption, next and last to the right.
class RecordNavigator : public QWidget {
    Q_OBJECT
public:
    RecordNavigator(SiteList& sites, const QString& caption, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* button(const QString& name, Qt::ArrowType arrow, bool toEnd);
};
