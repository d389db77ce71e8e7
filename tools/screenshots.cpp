// Shows the window on a site list and saves a picture of each tab as the X server drew it,
// then two of the "Sites" tab: with no record current after a run, and with an edit waiting on
// a list that another program holds locked.
// Usage: pagelark-screenshots SITELIST OUTDIR (run on a display; screenshots.sh starts one).
#include "form1.h"
#include "sidetabcontrol.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QTest>
#include <QUrl>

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
    const auto save = [&](const QString& name) {
        QTest::qWait(300);
        const QPixmap shot = form.screen()->grabWindow(form.winId());
        const QString file = QDir(QString::fromLocal8Bit(argv[2]))
                                 .filePath(QStringLiteral("window-%1.png").arg(name));
        if (!shot.save(file))
            return false;
        printf("%s\n", qPrintable(file));
        return true;
    };
    for (int index : {1, 0, 2}) {
        tabs->setCurrentIndex(index);
        if (!save(names[index]))
            return 1;
    }

    {
        QSqlDatabase other =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        if (!other.open())
            return 1;

        // As a run leaves it: past the last record, nothing to type into, and the line under
        // the arrows saying so. The run reads a page from a file and writes beside it, with
        // the list's own records put back afterwards.
        tabs->setCurrentIndex(1);
        const QDir work = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteDir();
        QFile page(work.filePath(QStringLiteral("page.html")));
        if (!page.open(QIODevice::WriteOnly) || page.write("<p>news</p>") < 0)
            return 1;
        page.close();
        QSqlQuery records(other);
        if (!records.exec(QStringLiteral("CREATE TEMP TABLE Kept AS SELECT rowid AS id, URL, "
                                         "OutFile FROM Sites")))
            return 1;
        records.prepare(QStringLiteral("UPDATE Sites SET URL = ?, OutFile = ?"));
        records.addBindValue(QUrl::fromLocalFile(page.fileName()).toString());
        records.addBindValue(work.filePath(QStringLiteral("out.txt")));
        if (!records.exec())
            return 1;
        form.command1Click();
        if (!records.exec(QStringLiteral("UPDATE Sites SET URL = (SELECT URL FROM Kept WHERE id = "
                                         "Sites.rowid), OutFile = (SELECT OutFile FROM Kept "
                                         "WHERE id = Sites.rowid)")))
            return 1;
        records.finish();
        form.sites().refreshIfChanged();
        if (!form.sites().cursor().atEnd() || !save(QStringLiteral("sites-no-record")))
            return 1;

        // Another program holds the list locked while the user types.
        form.sites().cursor().first();
        QSqlQuery lock(other);
        if (!lock.exec(QStringLiteral("BEGIN EXCLUSIVE")))
            return 1;
        auto* url = form.findChild<QLineEdit*>(QStringLiteral("Text2_0"));
        form.activateWindow();
        url->setFocus();
        url->end(false);
        QTest::keyClicks(url, QStringLiteral("?edition=2"));
        const bool saved = save(QStringLiteral("sites-locked"));
        lock.exec(QStringLiteral("ROLLBACK"));
        lock.finish();
        other.close();
        if (!saved)
            return 1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    return 0;
}
