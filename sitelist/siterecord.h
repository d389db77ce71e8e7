#pragma once

#include "coreexport.h"

#include <QString>
#include <QVariant>
#include <optional>

// One row of the table Sites. A field that holds no value (NULL) is an empty optional.
struct PAGELARK_CORE_EXPORT SiteRecord {
    enum Field { Url, OutFile, Append, StripHtml, FieldCount };

    qint64 rowId = 0;
    std::optional<QString> url;
    std::optional<QString> outFile;
    // OutFile byte for byte as the list holds it, where the text above does not show it
    // faithfully (a file name is bytes: bytes that are not UTF-8, a NUL); null where the text's
    // UTF-8 is those bytes, so that a long list holds each name once. Never empty otherwise
    // (an empty name is its text's UTF-8), so null alone says none, in less room per record
    // than an optional.
    QByteArray outFileBytes;
    // OutFile byte for byte as the list holds it; none when it holds no value.
    std::optional<QByteArray> outFileStored() const
    {
        if (!outFileBytes.isNull())
            return outFileBytes;
        return outFile ? std::optional<QByteArray>(outFile->toUtf8()) : std::nullopt;
    }
    // The name the run writes: the stored bytes.
    QByteArray outFileName() const { return outFileStored().value_or(QByteArray()); }
    // Keeps `stored` as OutFile's bytes only where the text does not show them faithfully.
    void keepOutFileBytes(std::optional<QByteArray> stored);
    std::optional<bool> append;
    std::optional<bool> stripHtml;

    // The column name of a field as it stands in the table.
    static QString fieldName(Field field);
    // The field whose column name is `name` (compared as SQL does: without case), or FieldCount.
    static Field fieldFromName(const QString& name);

    static bool isYesNo(Field field) { return field == Append || field == StripHtml; }

    // A stored Yes/No: NULL is no value, any non-zero number is Yes (lists made elsewhere
    // often hold -1 for Yes), zero is No.
    static std::optional<bool> yesNoFromStored(const QVariant& stored);
    static std::optional<QString> textFromStored(const QVariant& stored);
    // What the table holds for `value` in `field`: NULL for a null variant, text for URL and
    // OutFile, 1 or 0 for Yes or No.
    static QVariant toStored(Field field, const QVariant& value);

    // The field as a variant: a null QVariant for no value, else a QString or a bool.
    QVariant value(Field field) const;
    void setFromStored(Field field, const QVariant& stored);
};
