#pragma once

#include "coreexport.h"

#include <QString>

// What to do next, added to the failures a new user meets first. Shared by pagelark and
// pagelark-sites, so that both name the same commands.
class PAGELARK_CORE_EXPORT SiteListHint {
public:
    // The message for a site list that did not open: `storeError` as the store gave it, or, for
    // a missing file or an Access database, one that names the full path and the way out (for
    // a missing file in a folder the user may not write in, such as an installed program's,
    // the menu's own list and the folder-with-a-link recipe).
    static QString openFailure(const QString& listPath, const QString& storeError);
    // For a run that ended at record `number` (from 1) because `field` (URL or OutFile) holds
    // no value: how to fill it in or remove it (said after the failure, which names both).
    static QString emptyField(const QString& listPath, int number, const QString& field);
    // The folder of the list that the desktop menu's starter keeps for the user.
    static QString menuListFolder();
    // A command of pagelark-sites on this list, ready to paste.
    static QString sitesCommand(const QString& listPath, const QString& arguments);
    // True when the file starts as a Jet or ACE (Access) database does.
    static bool isAccessDatabase(const QString& path);
};
