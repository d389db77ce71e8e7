#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class SiteEditor;
class SiteList;

// The bar that moves the site list's one cursor: first and previous to the left of its
// caption, next and last to the right. It stays on the first and the last record rather than
// leaving the list; with no record current (past the end, as a run leaves it) "previous" goes
// to the last record and "next" to the first. A new record not stored yet stands after the
// last: "previous" goes to the last record, "next" stays. It moves from the record the fields
// show, which an edit not finished may keep while the run moves the cursor on (SiteEditor).
class RecordNavigator : public QWidget {
    Q_OBJECT
public:
    RecordNavigator(SiteList& sites, SiteEditor& editor, const QString& caption,
                    QWidget* parent = nullptr);

    void goFirst();
    void goPrevious();
    void goNext();
    void goLast();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* button(const QString& name, Qt::ArrowType arrow, bool toEnd);

    SiteList& m_sites;
    SiteEditor& m_editor;
};
