#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// The one self-updating line an unattended run shows on a terminal: records done of the
// total, failures so far and the address being fetched. Redrawn at most every 100 ms, and
// always brought up to date while the run waits, so a slow site shows as such.
class ProgressLine : public QObject {
    Q_OBJECT
public:
    ProgressLine(int fd, int total, QObject* parent = nullptr);
    ~ProgressLine() override;

    // A record's retrieval has begun; the ones before it are done.
    void begin(const QString& address);
    // It has ended, with its page or without: the line names no address until the next begins.
    void retrieved();
    void failed();
    // Takes the line off the terminal, so that a line of its own can be written; the next
    // change draws it again.
    void clear();

    // The line that stays when a run has ended: "30 records: 27 written, 2 unchanged, 1 failed
    // in 2.1 s". A run that a record ended (`untried` records after it, 0 or more) counts
    // that record and those: "30 records: 3 written, 0 unchanged, 0 failed, 1 ended the run,
    // 26 untried in 0.4 s".
    static QString summary(int written, int unchanged, int failed, qint64 elapsedMs,
                           int untried = -1);
    // The text for the given state, cut to `columns` - 1 terminal columns.
    static QString text(int done, int total, int failed, const QString& address, int columns);

private:
    void changed();
    void draw();
    void put(const QByteArray& bytes) const;
    int columns() const;

    int m_fd;
    int m_total;
    int m_started = 0;
    int m_done = 0;
    int m_failed = 0;
    QString m_address;
    int m_shownWidth = 0; // columns the line now takes on the terminal
    QElapsedTimer m_lastDraw;
    QTimer m_pending;
};
