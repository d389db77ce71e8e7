#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

// Writes site lists for tests with plain SQL, independent of the code under test.
class SiteListFixture {
public:
    struct Row {
        QVariant url;
        QVariant outFile;
        QVariant append;
        QVariant stripHtml;
    };

    // Creates `path` with a table Sites holding `rows`; `extraColumns` are added to the table
    // (as "Name TYPE" clauses) and left NULL.
    static void create(const QString& path, const QVector<Row>& rows,
                       const QStringList& extraColumns = {});
    // Runs statements on an existing database file.
    static void exec(const QString& path, const QStringList& statements);
    // The rows of Sites (rowid order), each as its four fields.
    static QVector<Row> read(const QString& path);
    static QByteArray fileBytes(const QString& path);
    // Writes `bytes` as the whole content of `path`; a test fails at once if it cannot.
    static void writeFile(const QString& path, const QByteArray& bytes);
};
