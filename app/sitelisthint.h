#pragma once

#include <QString>

// What to do next, added to the failures a new user meets first. Shared by pagelark and
// pagelark-sites, so that both name the same commands.
class SiteListHint {
public:
    // The message for a site list that did not open: `storeError` as the store gave it, or, for
    // a missing file or an Access database, one that names the full path and the way out.
    static QString openFailure(const QString& listPath, const QString& storeError);
    // For a run that ended at record `number` (from 1) because `field` (URL or OutFile) holds
    // no value: how to fill it in or remove it.
    static QString emptyField(const QString& listPath, int number, const QString& field);
    // A command of pagelark-sites on this list, ready to paste.
    static QString sitesCommand(const QString& listPath, const QString& arguments);
    // True when the file starts as a Jet or ACE (Access) database does.
    static bool isAccessDatabase(const QString& path);
};
