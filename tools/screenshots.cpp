// Shows the window on a site list and saves a picture of each tab as the X server drew it.
// Usage: pagelark-screenshots SITELIST OUTDIR (run on a display; screenshots.sh starts one).
#include "form1.h"
#include "sidetabcontrol.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTabBar>
#include <QTest>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: pagelark-screenshots SITELIST OUTDIR\n");
        return 2;
    }
    Form1 form;
    form.setEndProgram([](int) {});
    QString error;
    if (!form.load(QString::fromLocal8Bit(argv[1]), &error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    form.setStatusText(QStringLiteral("Finished retrieval!"));
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* tabs = form.findChild<QTabBar*>(QStringLiteral("SSTab1_tabs"));
    const QString names[] = {QStringLiteral("program"), QStringLiteral("sites"),
                             QStringLiteral("about")};
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    for (int index : {1, 0, 2}) {
        tabs->setCurrentIndex(index);
        QTest::qWait(300);
        const QPixmap shot = form.screen()->grabWindow(form.winId());
        const QString file = QDir(QString::fromLocal8Bit(argv[2]))
                                 .filePath(QStringLiteral("window-%1.png").arg(names[index]));
        if (!shot.save(file))
            return 1;
        printf("%s\n", qPrintable(file));
    }
    return 0;
}
