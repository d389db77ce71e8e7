/*
 * Converts between the loosely typed values of an SQLite column and the typed optionals of a
 * record. setFromStored takes a column value in by way of textFromStored or yesNoFromStored, and
 * toStored goes the opposite way. A NULL stays apart from empty text and from No in both
 * directions.
 */
#include "siterecord.h"

QString SiteRecord::fieldName(Field field)
{
    switch (field) {
    case Url:
        return QStringLiteral("URL");
    case OutFile:
        return QStringLiteral("OutFile");
    case Append:
        return QStringLiteral("Append");
    case StripHtml:
        return QStringLiteral("StripHTML");
    case FieldCount:
        break;
    }
    return {};
}

SiteRecord::Field SiteRecord::fieldFromName(const QString& name)
{
    // Relies on the fields running from 0 without gaps, with FieldCount last.
    for (int f = 0; f < FieldCount; ++f) {
        if (name.compare(fieldName(Field(f)), Qt::CaseInsensitive) == 0)
            return Field(f);
    }
    return FieldCount;
}

std::optional<bool> SiteRecord::yesNoFromStored(const QVariant& stored)
{
    if (stored.isNull())
        return std::nullopt;
    bool ok = false;
    // Text that reads as a number counts as one: "-1" gives Yes and "0" gives No.
    const double number = stored.toDouble(&ok);
    if (ok)
        return number != 0;
    // Text that is no number (a hand-edited list): only the usual words for Yes count as Yes.
    const QString word = stored.toString().trimmed().toLower();
    // Other text, such as "on" or an empty string, gives No rather than no value.
    return word == QLatin1String("yes") || word == QLatin1String("true");
}

std::optional<QString> SiteRecord::textFromStored(const QVariant& stored)
{
    if (stored.isNull())
        return std::nullopt;
    return stored.toString();
}

QVariant SiteRecord::toStored(Field field, const QVariant& value)
{
    // Tested before the conversions, which would turn a null into 0 or empty text.
    if (value.isNull())
        return {};
    if (isYesNo(field))
        return value.toBool() ? 1 : 0;
    return value.toString();
}

QVariant SiteRecord::value(Field field) const
{
    auto wrap = [](const auto& optional) { return optional ? QVariant(*optional) : QVariant(); };
    switch (field) {
    case Url:
        return wrap(url);
    case OutFile:
        return wrap(outFile);
    case Append:
        return wrap(append);
    case StripHtml:
        return wrap(stripHtml);
    case FieldCount:
        break;
    }
    return {};
}

void SiteRecord::keepOutFileBytes(std::optional<QByteArray> stored)
{
    // A stored byte FF decodes to U+FFFD, which encodes as EF BF BD; the two differ, so the stored
    // bytes are kept.
    if (!stored || (outFile && *stored == outFile->toUtf8()))
        outFileBytes = QByteArray();
    else
        outFileBytes = std::move(*stored);
}

void SiteRecord::setFromStored(Field field, const QVariant& stored)
{
    switch (field) {
    case Url:
        url = textFromStored(stored);
        break;
    case OutFile:
        // Must be set before keepOutFileBytes, which compares the bytes with this text. A value
        // that arrives as a QString always matches; only a QByteArray can differ.
        outFile = textFromStored(stored);
        keepOutFileBytes(stored.isNull() ? std::nullopt
                         : stored.typeId() == QMetaType::QByteArray
                             ? std::optional<QByteArray>(stored.toByteArray())
                             : std::optional<QByteArray>(stored.toString().toUtf8()));
        break;
    case Append:
        append = yesNoFromStored(stored);
        break;
    case StripHtml:
        stripHtml = yesNoFromStored(stored);
        break;
    case FieldCount:
        break;
    }
}
