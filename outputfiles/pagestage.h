#pragma once

#include "fileresult.h"
#include "systemresult.h"

#include <QByteArray>
#include <QString>

#include <memory>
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

    // A stage in `folder` as an unnamed file there, or none (isOpen() false): for a page that
    // is only worth staging where it can become the file without a copy.
    static PageStage besideOnly(const QByteArray& folder);
    // A complete page's stage, made on the syncing thread: an unnamed file beside the output
    // file `outputName` will be (links followed) holding `bytes` and their line end, put on
    // disk there too unless the output is a pipe or a device. Until settle() it has nothing open;
    // one that cannot be made that way stays closed, and gives the bytes back (unwritten()). Once
    // made, nothing but the file holds the bytes.
    static std::unique_ptr<PageStage> besideSoon(const QByteArray& outputName, QByteArray bytes);
    // The bytes of a stage begun with besideSoon() whose file could not be made.
    QByteArray unwritten() const { return m_unwritten; }
    // Waits until a stage begun with besideSoon() is made (and synced, where asked); any
    // other stage is settled already.
    void settle();
    PageStage(PageStage&& other) noexcept;
    // Whether a complete small page may take a stage of its own now: stages hold descriptors,
    // and those held ahead keep to a share of what the descriptor limit gives.
    static bool mayStageAhead();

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

    // The page is complete: its line end follows it in the file (size() does not count it), so
    // that the file can become the output file as it is.
    SystemResult endLine();
    bool lineEnded() const { return m_lineEnded; }
    // Starts putting the stage's bytes on disk on the syncing thread.
    void syncSoon();
    // Puts the stage's bytes on disk, waiting for a sync started earlier when nothing changed
    // since.
    SystemResult sync() const;

private:
    bool open(const QByteArray& folder, bool unnamedOnly);

    struct Made;

    PageStage(int fd, dev_t folderDevice, ino_t folderInode);
    // Opens an unnamed file in `folder`, telling the folder's identity; -1 when it cannot.
    static int openBeside(const QByteArray& folder, dev_t* device, ino_t* inode);
    // Drops a sync started earlier, or waits for it to end: the file is about to change or go.
    void forgetSync();

    int m_fd = -1;
    qint64 m_size = 0;
    bool m_lineEnded = false;
    quint64 m_syncTicket = 0;     // 0: no sync started since the last change
    bool m_synced = false;        // on disk since the last change
    std::shared_ptr<Made> m_made; // being made on the syncing thread, until settle()
    QByteArray m_unwritten;
    bool m_linkable = false;
    dev_t m_folderDevice = 0;
    ino_t m_folderInode = 0;
    FileResult m_failure;
};
