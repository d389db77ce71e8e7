#pragma once

#include "coreexport.h"

#include <QString>

// Text from the site list or the network shown on a terminal, in a pipe or in a log: always one
// line, and nothing in it that a terminal would act on.
class PAGELARK_CORE_EXPORT MessageText {
public:
    // Control characters (C0, DEL, C1) and the Unicode line and paragraph separators shown as
    // escapes: \n, \r, \t, \e, else \xNN or \uNNNN. Everything else stays as it is.
    static QString oneLine(const QString& text);
    // `text` quoted for a POSIX shell when it needs to be, so that a suggested command can be
    // pasted as it stands.
    static QString shellWord(const QString& text);
};
