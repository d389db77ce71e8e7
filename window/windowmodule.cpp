// The window module's entry point, found by name when the program loads the module.
#include "windowmain.h"

extern "C" Q_DECL_EXPORT int pagelark_window_main(int* argc, char** argv, const char* siteListPath)
{
    return WindowMain::exec(*argc, argv, QString::fromUtf8(siteListPath));
}
