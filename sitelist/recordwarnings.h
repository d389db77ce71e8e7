#pragma once

#include "coreexport.h"

#include <QByteArray>
#include <QString>

struct SiteRecord;

// What a record may be stored with but a run can only fail at: said where it is stored (the
// window, pagelark-sites), since the run itself says it at every run, and stops there.
class PAGELARK_CORE_EXPORT RecordWarnings {
public:
    // The field `record` lacks while it holds the other one (URL or OutFile, without a value
    // or empty), or an empty text when it holds both or neither: every run ends at it.
    static QString missingField(const SiteRecord& record);
    // Why the last part of `outFile`, from the folder `base`, is longer than the filesystem of
    // the folder it lands in takes (at its nearest folder that exists), or an empty text.
    static QString nameTooLong(const QByteArray& outFile, const QString& base);
};
