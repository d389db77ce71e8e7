#pragma once

#include "fileresult.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A page on its way to its output file: bytes are written as they arrive into an unnamed file
// that no other program sees; OutputFile puts it in place (copy or link) only when whole.
// Dropping it leaves nothing behind.
class PageStage {
public:
    // `folder`: the folder the output file will finally be in (OutputFile::finalFolder() of
    // its name as known when the fetch starts; may be empty). The stage lives there where
    // possible (O_TMPFILE), so that a replacement can be linked in without a copy, else in the
    // temporary folder.
    explicit PageStage(const QByteArray& folder = {});
    ~PageStage();
    PageStage(const PageStage&) = delete;
    PageStage& operator=(const PageStage&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool write(const char* data, qsizetype size); // false on failure: errorString() says why
    qint64 size() const { return m_size; }
    int fd() const { return m_fd; } // for pread by the stripper / OutputFile
    bool truncate(qint64 size);     // for rewriting its tail or whole
    QString errorString() const { return m_failure.message(); }
    // The last failure (opening, a write, a cut) with its kind; done when there was none.
    FileResult failure() const { return m_failure; }
    // The last write failed because the disk (or the user's quota) is full.
    bool outOfSpace() const { return m_failure.kind() == FileResult::NoSpace; }

    // For OutputFile. True when the stage is an unnamed file in the folder
    // `folderDevice`/`folderInode` that may still be given a name there.
    bool linkableInto(dev_t folderDevice, ino_t folderInode) const;
    // For OutputFile. The file has become the output file: the stage lets go of it and is empty.
    void handOver();

private:
    bool open(const QByteArray& folder, bool unnamedOnly);

    int m_fd = -1;
    qint64 m_size = 0;
    bool m_linkable = false;
    dev_t m_folderDevice = 0;
    ino_t m_folderInode = 0;
    FileResult m_failure;
};
