#pragma once

#include <QString>

// Where the site list lies: pagelark.mdb in the program's own directory, the directory of the
// program file as the user started it.
class SiteListLocation {
public:
    // A link's own directory, not its target's; a bare name is looked up in `pathVariable` as
    // the shell does. Empty when it cannot be told.
    static QString programDirectory(const QString& argv0, const QString& pathVariable);
    // The directory, the separator (always inserted) and "pagelark.mdb".
    static QString siteListPath(const QString& directory);
    // Both for the running program, from its argv[0] and PATH.
    static QString forProgram(const QString& argv0);
};
