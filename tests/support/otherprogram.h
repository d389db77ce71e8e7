#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Another program with the same site list open: a connection of its own, which can hold a lock
// for as long as the test wants. Any statement that fails ends the test at once.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    void exec(const QString& sql);
    // The rows a query gives, each as its columns joined by " | ", NULL shown as "NULL": what
    // a run or pagelark-sites reading the list at that moment would meet.
    QStringList select(const QString& sql);

private:
    QString m_name;
    QSqlDatabase m_db;
};
