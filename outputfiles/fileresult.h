#pragma once

#include <QString>

// The outcome of writing a file, or of keeping a page on its way to one: done, or the kind of
// failure with a message for the user. Callers branch on the kind (a full disk may free up, a
// page fetched ahead that met one is fetched again at its turn), never on the message's words.
class FileResult {
public:
    enum Kind {
        Done,
        NoSpace,      // the disk or the user's quota is full
        NoDescriptor, // the process or the system has no file descriptor left
        NoMemory,
        Permission, // the system refuses this user (or a read-only filesystem)
        TooLarge,   // past the file size limit (ulimit -f) or the filesystem's largest file
        Stalled,    // a pipe, FIFO or socket took nothing for the stall time
        Refused,    // refused by the output rules: the program's own files, the list, a NUL
        Other,
    };

    FileResult() = default; // Done
    FileResult(Kind kind, const QString& message) : m_kind(kind), m_message(message) {}
    // A failure of the system's: its kind from `error` (an errno value), its message `context`
    // (may be empty) followed by the system's reason.
    static FileResult ofError(int error, const QString& context = {});
    // The kind of failure an errno value means.
    static Kind kindOf(int error);

    bool ok() const { return m_kind == Done; }
    explicit operator bool() const { return ok(); }
    Kind kind() const { return m_kind; }
    // Empty when done.
    QString message() const { return m_message; }

private:
    Kind m_kind = Done;
    QString m_message;
};
