#pragma once

#include <QString>

// The program with its window. Built as a module of its own that the program loads only when
// it runs without /Q, so that the unattended run starts without the window's libraries.
class WindowMain {
public:
    // Shows the window on the site list at `siteListPath` and runs until it closes.
    static int exec(int& argc, char** argv, const QString& siteListPath);
    // How long a signal that ends the program waits for the window to store what was typed,
    // and how long that store waits on another program's lock.
    static constexpr int SignalStoreBoundMs = 2000;
    static constexpr int SignalBusyTimeoutMs = 1000;
    // Says what failed on stderr and in a message box, then ends the program with status 1.
    [[noreturn]] static void reportFailure(const QString& message);
};
