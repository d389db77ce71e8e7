#pragma once

#include <QByteArray>
#include <QString>

// Writes one record's text and its CR LF to the record's output file.
class OutputFile {
public:
    // Appends to the file, or replaces its content whole: a replacement is written beside the
    // file and renamed over it, so a failure or a crash leaves the previous content intact. A
    // missing file is created in both modes. On failure returns false and sets `error` to a
    // message naming the file and the system's reason.
    static bool write(const QString& fileName, const QByteArray& text, bool append, QString* error);
};
