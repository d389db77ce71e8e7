#pragma once

#include <QSqlDatabase>
#include <QString>

// Another program with the same site list open: a connection of its own, which can hold a lock
// for as long as the test wants. Any statement that fails ends the test at once.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    void exec(const QString& sql);

private:
    QString m_name;
    QSqlDatabase m_db;
};
