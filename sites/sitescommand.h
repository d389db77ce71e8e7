#pragma once

#include <QStringList>
#include <QTextStream>
#include <optional>

class SiteList;

// pagelark-sites: keeps the site list from the command line.
class SitesCommand {
public:
    enum Status { Done = 0, Failed = 1, Usage = 2 };

    SitesCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}
    // `arguments` without the program's name; `defaultList` is used without --db.
    int run(const QStringList& arguments, const QString& defaultList);

    static QString usage();
    // Yes/No as written in lists and spreadsheets: 1/0, -1, true/false, yes/no (any case);
    // empty is no value. Returns false for anything else.
    static bool parseYesNo(const QString& text, std::optional<bool>* value);

private:
    int init(const QString& path, const QStringList& args);
    int list(const QString& path, const QStringList& args);
    int add(const QString& path, const QStringList& args);
    int remove(const QString& path, const QStringList& args);
    int set(const QString& path, const QStringList& args);
    int import(const QString& path, const QStringList& args);
    int exportCsv(const QString& path, const QStringList& args);

    // Opens the list and finds record `number` (from 1) in it as `row`; Done, or the failure
    // already told.
    int openAt(const QString& path, const QString& number, SiteList& sites, int* row);
    int usageError(const QString& message);
    int failure(const QString& message);

    QTextStream& m_out;
    QTextStream& m_err;
};
