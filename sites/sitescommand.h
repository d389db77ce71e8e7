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
    // `arguments` without the program's name; `defaultList` is used without --db. Options may
    // stand anywhere; after "--" everything is an argument. A failed write of `out` is a
    // failure.
    int run(const QStringList& arguments, const QString& defaultList);

    static QString usage();
    // Yes/No as written in lists and spreadsheets: 1/0, -1, true/false, yes/no (any case);
    // empty is no value. Returns false for anything else.
    static bool parseYesNo(const QString& text, std::optional<bool>* value);
    // Why `url` cannot be fetched by pagelark as it stands (the run's own check), or empty
    // when it can be.
    static QString urlProblem(const QString& url);
    // Why `outFile` cannot name an output file, or empty when it can.
    static QString outFileProblem(const QString& outFile);

private:
    int init(const QString& path, const QStringList& args);
    int list(const QString& path, const QStringList& args);
    int status(const QString& path, const QStringList& args);
    int add(const QString& path, const QStringList& args);
    int remove(const QString& path, const QStringList& args);
    int set(const QString& path, const QStringList& args);
    int import(const QString& path, const QStringList& args);
    int exportCsv(const QString& path, const QStringList& args);

    // Opens the list, with the hint for a missing or Access file; Done, or the failure told.
    int open(const QString& path, SiteList& sites);
    // Opens the list and finds record `number` (from 1) in it as `row`; Done, or the failure
    // already told.
    int openAt(const QString& path, const QString& number, SiteList& sites, int* row);
    // Usage error unless `args` holds between `least` and `most` arguments for `command`,
    // whose arguments `synopsis` names.
    std::optional<int> countError(const QString& command, const QStringList& args, int least,
                                  int most, const QString& synopsis);
    // A note on an output name that is taken but may not be what was meant.
    struct OutFileNote {
        enum Kind { Tilde, Blank, Relative, NoFolder, LongName };
        Kind kind;
        QString text;
    };
    // `given` without blanks at its ends, noted (line 0 for the command line) so that
    // warnOfTrimming() says so once the record is stored.
    QString takenUrl(const QString& given, int line);
    void warnOfTrimming();
    // Why `outFile` may not be stored in the list at `listPath`: it names the list itself or
    // a file kept beside it (its journals, its last results), from the list's folder or from
    // here. Empty when it may.
    static QString outFileOverList(const QString& listPath, const QString& outFile);
    // What a user should hear of `outFile`: a '~' no one expands, blanks at its ends, a
    // relative name while the current folder is not the list's, a folder that does not exist,
    // a last part longer than the filesystem takes.
    static QList<OutFileNote> outFileNotes(const QString& listPath, const QString& outFile);
    void warnOfOutFile(const QString& listPath, const QString& outFile);
    void warn(const QString& message);
    int usageError(const QString& message);
    int failure(const QString& message);

    QTextStream& m_out;
    QTextStream& m_err;
    bool m_csv = false;
    bool m_append = false;
    bool m_strip = false;
    QList<int> m_trimmedUrls; // lines (0: the command line) whose URL lost its blanks
};
