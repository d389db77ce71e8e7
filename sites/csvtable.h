#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// CSV as RFC 4180 quotes it, read and written through libcsv. An empty unquoted field is told
// apart from a quoted empty one ("") so that "no value" and empty text survive a round trip.
class CsvTable {
public:
    struct Row {
        int line = 0; // the line of the file on which the row ends
        QList<std::optional<QByteArray>> fields;
    };

    // Parses a whole file's bytes; on malformed input returns false with `error` set.
    static bool parse(const QByteArray& bytes, QList<Row>* rows, QString* error);
    // One field, quoted when it must be (or always for empty text); nothing for no value.
    static QByteArray field(const std::optional<QByteArray>& value);
};
