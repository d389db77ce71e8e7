#pragma once

#include "coreexport.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

// The decisions start-up makes before anything is shown, kept apart so tests can drive them.
// Qt Core only: the unattended run loads nothing of the window.
class PAGELARK_CORE_EXPORT Startup {
public:
    static QString programTitle() { return QStringLiteral("Pagelark 2.0"); }

    // The arguments after the program's name, joined by single blanks.
    static QString argumentText(const QStringList& arguments);
    // True only for "/Q" and "/q", compared exactly.
    static bool isQuietSwitch(const QString& argumentText);

    // Top-left of a window of `outer` size centred on a screen of `screen` size: real
    // arithmetic, nothing clamped, so a window larger than the screen gets a negative place.
    static QPointF centredTopLeft(const QSizeF& screen, const QSizeF& outer);

    // False when the window has nowhere to show: no display named in the environment and no
    // Qt platform asked for that needs none. Arguments are the values of QT_QPA_PLATFORM,
    // DISPLAY and WAYLAND_DISPLAY.
    static bool hasDisplay(const QString& platform, const QString& display,
                           const QString& waylandDisplay);
    // The lines said when the window cannot be shown, without the "pagelark: " in front.
    static QStringList noDisplayMessage(const QString& reason);

    // Says what failed on stderr, as "pagelark: message", on one line with control characters
    // escaped. A stderr that is closed or full is no failure of the program; one that takes
    // nothing for the stall time holds it no longer (ErrorOutput).
    static void tell(const QString& message);
    // Ends the program at once: nothing more of it runs.
    [[noreturn]] static void endProgram(int status);
};
