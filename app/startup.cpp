#include "startup.h"

#include "erroroutput.h"
#include "messagetext.h"

#include <cstdio>
#include <unistd.h>

QString Startup::argumentText(const QStringList& arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}

bool Startup::isQuietSwitch(const QString& argumentText)
{
    return argumentText == QLatin1String("/Q") || argumentText == QLatin1String("/q");
}

QPointF Startup::centredTopLeft(const QSizeF& screen, const QSizeF& outer)
{
    const qreal top = (screen.height() - outer.height()) / 2;
    const qreal left = (screen.width() - outer.width()) / 2;
    return {left, top};
}

bool Startup::hasDisplay(const QString& platform, const QString& display,
                         const QString& waylandDisplay)
{
    // A platform that draws nowhere visible (offscreen, vnc, linuxfb...) needs no display;
    // the two desktop ones need theirs, which Qt would only report by aborting.
    const QString first = platform.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
    if (!first.isEmpty() && !first.startsWith(QLatin1String("xcb")) &&
        !first.startsWith(QLatin1String("wayland")))
        return true;
    return !display.isEmpty() || !waylandDisplay.isEmpty();
}

QStringList Startup::noDisplayMessage(const QString& reason)
{
    return {QStringLiteral("cannot open the window: %1").arg(reason),
            QStringLiteral("'pagelark /Q' runs the site list without a window, and "
                           "'pagelark-sites --help' tells how to keep the list.")};
}

void Startup::tell(const QString& message)
{
    ErrorOutput::write("pagelark: " + MessageText::oneLine(message).toLocal8Bit() + '\n');
}

void Startup::endProgram(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ErrorOutput::sayDropped("pagelark");
    // At once: no interrupted handler or waiting run may go on. The window stores what was
    // typed before it asks for this.
    ::_exit(status);
}
