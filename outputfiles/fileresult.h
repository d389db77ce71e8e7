#pragma once

#include "failurekind.h"

#include <QString>

// The outcome of writing a file, or of keeping a page on its way to one: done, or the kind of
// failure with a message for the user. Callers branch on the kind (a full disk may free up, a
// page fetched ahead that met one is fetched again at its turn), never on the message's words.
class FileResult {
public:
    // The kinds of FailureKind a file meets: those it shares with fetches, and its own
    // (Permission, TooLarge, Stalled, RuledOut, Other).
    using Kind = FailureKind::Kind;
    using enum FailureKind::Kind;
    static constexpr Kind Done = None;

    FileResult() = default; // Done
    FileResult(Kind kind, const QString& message) : m_kind(kind), m_message(message) {}
    // A failure of the system's: its kind from `error` (an errno value), its message `context`
    // (may be empty) followed by the system's reason.
    static FileResult ofError(int error, const QString& context = {});
    // The kind of failure an errno value means.
    static Kind kindOf(int error);
    // What the process running out of descriptors (EMFILE) is said as, with its limit, for a
    // file and a fetch alike: a limit set too low, not the file's fault nor the server's.
    static QString tooFewDescriptors();

    bool ok() const { return m_kind == Done; }
    explicit operator bool() const { return ok(); }
    Kind kind() const { return m_kind; }
    // Empty when done.
    QString message() const { return m_message; }

private:
    Kind m_kind = Done;
    QString m_message;
};
