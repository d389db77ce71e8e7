#include "otherprogram.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

OtherProgram::OtherProgram(const QString& path) : m_name(QUuid::createUuid().toString())
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    if (!m_db.open())
        qFatal("other program: cannot open %s", qPrintable(path));
}

OtherProgram::~OtherProgram()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

void OtherProgram::exec(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        qFatal("other program: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
}

QStringList OtherProgram::select(const QString& sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        qFatal("other program: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    QStringList rows;
    while (query.next()) {
        QStringList columns;
        for (int c = 0; c < query.record().count(); ++c)
            columns << (query.isNull(c) ? QStringLiteral("NULL") : query.value(c).toString());
        rows << columns.join(QStringLiteral(" | "));
    }
    return rows;
}
