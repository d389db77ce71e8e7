#include "startup.h"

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

void Startup::tell(const QString& message)
{
    std::fprintf(stderr, "pagelark: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Startup::endProgram(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no interrupted handler or waiting run may go on, and nothing is left to save,
    // since every edit has reached the site list as it was made.
    ::_exit(status);
}
