#include "newrecords.h"
#include "otherprogram.h"
#include "sitelist.h"
#include "sitelistfixture.h"
#include "waitingedits.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// The stores that meet another program's lock, driven without a window: what waits, what joins
// it, what is forgotten, and what the file holds once the lock goes.
class TestWaitingEdits : public QObject {
    Q_OBJECT
private slots:
    void storedWhenTheLockGoes_data();
    void storedWhenTheLockGoes();
    void storedIntoTheFileThatTookTheName();
};

namespace {
QString resultName(SiteList::StoreResult result)
{
    switch (result) {
    case SiteList::StoreResult::Stored:
        return "Stored";
    case SiteList::StoreResult::Locked:
        return "Locked";
    case SiteList::StoreResult::Changed:
        return "Changed";
    case SiteList::StoreResult::Removed:
        return "Removed";
    case SiteList::StoreResult::Failed:
        return "Failed";
    case SiteList::StoreResult::Replaced:
        return "Replaced";
    }
    return {};
}
} // namespace

void TestWaitingEdits::storedWhenTheLockGoes_data()
{
    // Steps made while another program holds the list, in order: "edit" and "edit2" store two
    // values into record 2, "new" stores a new record, "forgetRecord" and "forgetNew" drop what
    // waits for them. `elsewhere` is what that program does before it lets the lock go.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("elsewhere");
    QTest::addColumn<QStringList>("urlsAfter");
    QTest::addColumn<QStringList>("ended"); // waitingEditEnded, in order, with the rowid
    QTest::addColumn<int>("newStored");
    const QString a = "http://a/", b = "http://b/";
    QTest::newRow("an edit waits, then is stored")
        << QStringList{"edit"} << "" << QStringList{a, "http://one/"} << QStringList{"Stored 2"}
        << 0;
    QTest::newRow("a second edit of the record joins the first")
        << QStringList{"edit", "edit2"} << "" << QStringList{a, "http://two/"}
        << QStringList{"Stored 2"} << 0;
    QTest::newRow("the record changed meanwhile: given up")
        << QStringList{"edit"} << "UPDATE Sites SET OutFile = 'other' WHERE rowid = 2"
        << QStringList{a, b} << QStringList{"Changed 2"} << 0;
    QTest::newRow("the record deleted meanwhile: given up")
        << QStringList{"edit"} << "DELETE FROM Sites WHERE rowid = 2" << QStringList{a}
        << QStringList{"Removed 2"} << 0;
    QTest::newRow("the edit of a record forgotten: nothing stored")
        << QStringList{"edit", "forgetRecord"} << "" << QStringList{a, b} << QStringList{} << 0;
    QTest::newRow("a new record waits, then goes at the end")
        << QStringList{"new"} << "" << QStringList{a, b, "http://added/"} << QStringList{"Stored 3"}
        << 1;
    QTest::newRow("a new record forgotten: nothing stored")
        << QStringList{"new", "forgetNew"} << "" << QStringList{a, b} << QStringList{} << 0;
    QTest::newRow("forgetting a new record leaves the edit that waits with it")
        << QStringList{"edit", "new", "forgetNew"} << "" << QStringList{a, "http://one/"}
        << QStringList{"Stored 2"} << 0;
    QTest::newRow("an edit and a new record, stored in the order made")
        << QStringList{"edit", "new"} << "" << QStringList{a, "http://one/", "http://added/"}
        << QStringList{"Stored 2", "Stored 3"} << 1;
    QTest::newRow("a new record and an edit, stored in the order made")
        << QStringList{"new", "edit"} << "" << QStringList{a, "http://one/", "http://added/"}
        << QStringList{"Stored 3", "Stored 2"} << 1;
}

void TestWaitingEdits::storedWhenTheLockGoes()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, elsewhere);
    QFETCH(QStringList, urlsAfter);
    QFETCH(QStringList, ended);
    QFETCH(int, newStored);
    QTemporaryDir dir;
    const QString path = dir.filePath("pagelark.mdb");
    SiteListFixture::create(path, {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}});
    SiteList list;
    WaitingEdits waiting(list);
    NewRecords added(list, waiting);
    QVERIFY(list.open(path, "Sites"));
    list.setBusyTimeout(50);
    QStringList endedSeen;
    connect(&waiting, &WaitingEdits::waitingEditEnded, this,
            [&](const SiteRecord& of, SiteList::StoreResult result) {
                endedSeen << QString("%1 %2").arg(resultName(result)).arg(of.rowId);
            });
    QSignalSpy stored(&added, &NewRecords::newStored);

    const SiteRecord shown = list.record(1);
    {
        OtherProgram other(path);
        other.exec("BEGIN EXCLUSIVE");
        added.addNew();
        const qint64 key = added.newKey();
        for (const QString& step : std::as_const(steps)) {
            SiteRecord wanted = shown;
            if (step == "edit" || step == "edit2") {
                wanted.url = step == "edit" ? "http://one/" : "http://two/";
                QCOMPARE(waiting.edit(shown, wanted), SiteList::StoreResult::Locked);
                QCOMPARE(waiting.waitingEdit(shown.rowId)->url, wanted.url);
            } else if (step == "new") {
                SiteRecord fresh;
                fresh.url = "http://added/";
                QCOMPARE(added.storeNew(key, fresh), SiteList::StoreResult::Locked);
                QCOMPARE(added.waitingNew(key)->url, fresh.url);
            } else if (step == "forgetRecord") {
                waiting.forgetRecord(shown.rowId);
                QVERIFY(!waiting.waitingEdit(shown.rowId));
            } else if (step == "forgetNew") {
                added.forgetNew(key);
                QVERIFY(!added.waitingNew(key));
            }
        }
        // Nothing reached the file while it was locked.
        QCOMPARE(other.select("SELECT URL FROM Sites ORDER BY rowid"),
                 QStringList({"http://a/", "http://b/"}));
        if (!elsewhere.isEmpty())
            other.exec(elsewhere);
        other.exec("COMMIT");
    }

    // The retry timer takes them once the lock has gone.
    QTRY_VERIFY(waiting.isEmpty());
    QCOMPARE(endedSeen, ended);
    QCOMPARE(stored.count(), newStored);
    QStringList urls;
    for (const SiteListFixture::Row& row : SiteListFixture::read(path))
        urls << row.url.toString();
    QCOMPARE(urls, urlsAfter);
    // The list holds what the file holds, and a new record stored is current.
    QCOMPARE(list.count(), urls.size());
    if (newStored > 0)
        QCOMPARE(list.cursor().currentRow(), list.count() - 1);
}

void TestWaitingEdits::storedIntoTheFileThatTookTheName()
{
    // Another list is renamed over the list while it keeps its own (a run reads it): the edit
    // waits, and reaches the new file's record once the list follows its name.
    QTemporaryDir dir;
    const QString path = dir.filePath("pagelark.mdb");
    const QString other = dir.filePath("other.mdb");
    SiteListFixture::create(path, {{"http://a/", "a", 0, 0}, {"http://b/", "b", 0, 0}});
    SiteListFixture::create(other, {{"http://x/", "x", 0, 0}, {"http://b/", "b", 0, 0}});
    SiteList list;
    WaitingEdits waiting(list);
    QVERIFY(list.open(path, "Sites"));
    QStringList endedSeen;
    connect(&waiting, &WaitingEdits::waitingEditEnded, this,
            [&](const SiteRecord& of, SiteList::StoreResult result) {
                endedSeen << QString("%1 %2").arg(resultName(result)).arg(of.rowId);
            });
    const SiteRecord shown = list.record(1);
    SiteRecord wanted = shown;
    wanted.url = "http://typed/";
    QCOMPARE(::rename(qPrintable(other), qPrintable(path)), 0);
    QCOMPARE(waiting.edit(shown, wanted), SiteList::StoreResult::Replaced);
    wanted.url = "http://typed-more/";
    QCOMPARE(waiting.edit(shown, wanted), SiteList::StoreResult::Replaced); // joins it
    QTest::qWait(700); // tried again meanwhile, and still waiting
    QVERIFY(!waiting.isEmpty());
    QVERIFY(endedSeen.isEmpty());
    list.setFollowsReplacement(true);
    QTRY_VERIFY(waiting.isEmpty());
    QCOMPARE(endedSeen, QStringList{"Stored 2"});
    QCOMPARE(SiteListFixture::read(path).value(1).url.toString(), QString("http://typed-more/"));
    QCOMPARE(list.record(0).url, std::optional<QString>("http://x/"));
}

QTEST_GUILESS_MAIN(TestWaitingEdits)
#include "tst_waitingedits.moc"
