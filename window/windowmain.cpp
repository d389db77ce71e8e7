#include "windowmain.h"

#include "boundedcall.h"
#include "form1.h"
#include "interruptsignals.h"
#include "sitelisthint.h"
#include "startup.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>

int WindowMain::exec(int& argc, char** argv, const QString& siteListPath)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(Startup::programTitle());
    // The one thread that takes the signals the program blocked and cuts the window's appends
    // back; the unattended run, which never gets here, starts it in main.
    InterruptSignals::startHandling();
    // A write past the file size limit fails as "File too large" (see the unattended run).
    std::signal(SIGXFSZ, SIG_IGN);
    Form1 form;
    // A signal that ends the program (a logout, kill) lets the window first store what was
    // typed, as closing it does; never for long, as the main thread may be held up. The
    // signal thread itself never touches the list.
    const InterruptSignals::Notice storeFirst([&form] {
        BoundedCall::run(
            &form, [&form] { form.storeEdits(SignalBusyTimeoutMs); }, SignalStoreBoundMs);
    });
    QString error;
    if (!form.load(siteListPath, &error))
        reportFailure(SiteListHint::openFailure(siteListPath, error)); // with what to do next
    form.show();
    return app.exec();
}

void WindowMain::reportFailure(const QString& message)
{
    Startup::tell(message);
    QMessageBox::critical(nullptr, Startup::programTitle(), message);
    Startup::endProgram(1);
}
