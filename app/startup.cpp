#include "startup.h"

#include <QCoreApplication>
#include <QMessageBox>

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

void Startup::reportFailure(const QString& message, bool window)
{
    std::fprintf(stderr, "pagelark: %s\n", qPrintable(message));
    std::fflush(stderr);
    if (window)
        QMessageBox::critical(nullptr, programTitle(), message);
    endProgram(1);
}

void Startup::endProgram(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: no interrupted handler or waiting run may go on, and nothing is left to save,
    // since every edit has reached the site list as it was made.
    ::_exit(status);
}
