#include "sitelistfixture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {
template <typename Body> void withDatabase(const QString& path, Body body)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("fixture: cannot open %s", qPrintable(path));
        body(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void run(QSqlQuery& query, const QString& sql)
{
    if (!query.exec(sql))
        qFatal("fixture: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
}
} // namespace

void SiteListFixture::create(const QString& path, const QVector<Row>& rows,
                             const QStringList& extraColumns)
{
    QFile::remove(path);
    withDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        QString columns =
            QStringLiteral("URL TEXT, OutFile TEXT, Append INTEGER, StripHTML INTEGER");
        for (const QString& extra : extraColumns)
            columns += QStringLiteral(", ") + extra;
        run(query, QStringLiteral("CREATE TABLE Sites (%1)").arg(columns));
        db.transaction();
        query.prepare(
            QStringLiteral("INSERT INTO Sites (URL, OutFile, Append, StripHTML) VALUES (?,?,?,?)"));
        for (const Row& row : rows) {
            query.addBindValue(row.url);
            query.addBindValue(row.outFile);
            query.addBindValue(row.append);
            query.addBindValue(row.stripHtml);
            if (!query.exec())
                qFatal("fixture: insert: %s", qPrintable(query.lastError().text()));
        }
        db.commit();
    });
}

void SiteListFixture::exec(const QString& path, const QStringList& statements)
{
    withDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        for (const QString& sql : statements)
            run(query, sql);
    });
}

QVector<SiteListFixture::Row> SiteListFixture::read(const QString& path)
{
    QVector<Row> rows;
    withDatabase(path, [&](QSqlDatabase& db) {
        QSqlQuery query(db);
        run(query,
            QStringLiteral("SELECT URL, OutFile, Append, StripHTML FROM Sites ORDER BY rowid"));
        while (query.next())
            rows.append({query.value(0), query.value(1), query.value(2), query.value(3)});
    });
    return rows;
}

QByteArray SiteListFixture::fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void SiteListFixture::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("fixture: cannot write %s", qPrintable(path));
}
