#pragma once

#include "fileresult.h"

#include <QByteArray>
#include <QString>

class PageStage;

// Writes one record's text and its CR LF to the record's output file, so that afterwards every
// other program sees what it would see had the file been overwritten in place or appended to,
// while a failure or an interrupted run leaves the old content whole.
//
// The name is bytes, as Linux names are; it reaches its file the way opening it would (every
// level of link, `..` after links), and links stay links. A file that may not be opened for
// writing is refused with the system's reason, in both modes. A replacement is a new file given
// the old one's owner, group, mode and extended attributes and renamed over it; where a rename
// cannot keep what overwriting would (several hard links, an owner or attribute the new file
// cannot be given, a folder that may not be written in) the file is overwritten in place after
// its space is reserved. Devices and FIFOs are written in place; a FIFO with no reader fails.
// An append that fails, or that SIGTERM, SIGINT or SIGHUP interrupts (once InterruptSignals
// handles them), is cut back to the old length. The running program, its loaded
// libraries and the guarded files (the open site list) are never written.
//
// Each form returns the outcome: on failure its kind and a message naming the file and the
// reason.
class OutputFile {
public:
    static FileResult write(const QByteArray& fileName, const QByteArray& text, bool append);
    static FileResult write(const QString& fileName, const QByteArray& text, bool append);
    // Writes the whole stage, then CR LF, under the same rules. Where the stage lies in the
    // file's folder it may itself become the file, without a copy; it is then closed (isOpen()
    // is false). Otherwise, and on failure, it is left as it came.
    static FileResult write(const QByteArray& fileName, PageStage& page, bool append);
    // Replaces the file with `bytes` alone (no line end after them) under the same rules: for
    // files other than a record's output (pagelark-sites export). The message names the file
    // without calling it an output file.
    static FileResult writeWhole(const QByteArray& fileName, const QByteArray& bytes);

    // The file that no record may write, with the files the database keeps beside it
    // (journal, write-ahead log) and the last results kept beside the name it was opened
    // under: the open site list, by the name it was opened under. One at a time: a new call
    // replaces it.
    static void guard(const QByteArray& fileName);
    // What `fileName` (a full path, folders' links resolved) is of the site list opened as
    // `listPath`, by name or, for a file that exists, by identity: "itself", "its journal file",
    // "the file of its last results"...; empty when it is none. These are the files that guard()
    // keeps any record from writing.
    static QString partOfList(const QByteArray& listPath, const QByteArray& fileName);

    // How long a pipe, FIFO or socket may take nothing before its write fails (30 s unless set).
    static void setStallTime(int milliseconds);
    // Puts the entries of the folders that files were named in since the last call on disk,
    // one sync per folder (every file's bytes are on disk before it is named, an append's and
    // a write in place's when the write returns). For the end of a run.
    static FileResult syncWritten();

    // The folder that `fileName`'s file is (or would be created) in, links followed; empty
    // when it cannot be told.
    static QByteArray finalFolder(const QByteArray& fileName);
};
