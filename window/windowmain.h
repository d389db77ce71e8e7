#pragma once

#include <QString>

// The program with its window. Built as a module of its own that the program loads only when
// it runs without /Q, so that the unattended run starts without the window's libraries.
class WindowMain {
public:
    // Shows the window on the site list at `siteListPath` and runs until it closes.
    static int exec(int& argc, char** argv, const QString& siteListPath);
    // Says what failed on stderr and in a message box, then ends the program with status 1.
    [[noreturn]] static void reportFailure(const QString& message);
};
