#include "CleanupFixture.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataCleanupRemoval.h"
#include "LocalDataTrashError.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace permissions_test {

using Category = LocalDataCleanupCategory;

void setMode(const Fixture &f, const QString &relative, mode_t mode)
{
    if (::chmod(QFile::encodeName(f.path(relative)).constData(), mode) != 0)
        throw std::runtime_error("chmod failed");
}

// Gives a folder its permissions back when the test ends, so the fixture can be removed.
class Locked {
public:
    Locked(const Fixture &f, QString relative, mode_t mode)
        : m_fixture(f)
        , m_relative(std::move(relative))
    {
        setMode(m_fixture, m_relative, mode);
    }
    ~Locked() { ::chmod(QFile::encodeName(m_fixture.path(m_relative)).constData(), 0700); }

private:
    const Fixture &m_fixture;
    QString m_relative;
};

LocalDataCleanupResult clean(const Fixture &f, const QSet<Category> &chosen)
{
    RecordingTrash trash(f.path(u"Trash"_s));
    return performLocalDataCleanup(LocalDataCleanupSelection{chosen}, f.locations(), {}, trash.trash(),
                                   QuietProbes().probes());
}

} // namespace permissions_test

using namespace permissions_test;

// Folders that cannot be listed or changed, which only mean something to a user other than root.
class tst_LocalDataCleanupPermissions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!continueWithoutRootPrivileges())
            QSKIP("could not give up root privileges");
    }

    void anUnlistableFolderOfTwoCategoriesIsReportedOnce()
    {
        Fixture f;
        f.folder(u"app/Runtimes/environments/bridge"_s);
        f.file(u"app/Runtimes/python/bin/python3"_s, 5000);
        const Locked locked(f, u"app/Runtimes/environments"_s, 0);

        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});
        const QList<QUrl> unreadable{f.url(u"app/Runtimes/environments"_s)};
        QCOMPARE(measurement.unreadableFolders.value(Category::downloadCaches), unreadable);
        QCOMPARE(measurement.unreadableFolders.value(Category::managedRuntimes), unreadable);
        QVERIFY(measurement.presentCategories.contains(Category::downloadCaches));
        QCOMPARE(measurement.sizeDescription(Category::downloadCaches), u"Empty; some folders can\u2019t be read"_s);
        QVERIFY(
            measurement.sizeDescription(Category::managedRuntimes).endsWith(u" KB; some folders can\u2019t be read"_s));

        const LocalDataCleanupResult result =
            clean(f, categories({Category::downloadCaches, Category::managedRuntimes}));
        QCOMPARE(described(result.failures), QStringList{u"downloadCaches:environments:couldNotRead"_s});
        QCOMPARE(result.deletedItems, 1);
        QVERIFY(!f.exists(u"app/Runtimes/python"_s));
    }

    void aPlaceThatCannotBeReadIsRefused()
    {
        Fixture f;
        f.file(u"app/Runtimes/logs/bridge.log"_s);
        const Locked locked(f, u"app/Runtimes"_s, 0);
        const LocalDataCleanupTarget target{Category::logs,
                                            f.url(u"app/Runtimes/logs/bridge.log"_s),
                                            f.url(u"app"_s),
                                            LocalDataCleanupDisposition::empty,
                                            true,
                                            false};
        QCOMPARE(targetVerdict(target), LocalDataTargetVerdict{LocalDataTargetVerdict::Refused{
                                            LocalDataCleanupFailure::Reason::couldNotRead}});
        const LocalDataOpenedParent parent = openTargetParent(target);
        QVERIFY(std::holds_alternative<LocalDataTargetVerdict::Refused>(parent));
        QCOMPARE(std::get<LocalDataTargetVerdict::Refused>(parent).reason,
                 LocalDataCleanupFailure::Reason::couldNotRead);

        const LocalDataCleanupResult result = clean(f, categories({Category::logs}));
        QCOMPARE(described(result.failures), QStringList{u"logs:logs:couldNotRead"_s});
    }

    void aFailedRemovalLeavesItsStagingNameForTheNextRun()
    {
        Fixture f;
        f.file(u"app/Outputs/steps_1/0001.png"_s);
        f.file(u"app/Outputs/steps_1/locked/0002.png"_s);
        setMode(f, u"app/Outputs/steps_1/locked"_s, 0500);

        const LocalDataCleanupResult failed = clean(f, categories({Category::generatedImages}));
        QCOMPARE(described(failed.failures), QStringList{u"generatedImages:steps_1:couldNotDelete"_s});
        QCOMPARE(failed.deletedItems, 0);
        const QStringList left =
            QDir(f.path(u"app/Outputs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left.size(), 1);
        static const QRegularExpression staging(u"^\\.tessary-removing-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s);
        QVERIFY2(staging.match(left.first()).hasMatch(), qPrintable(left.first()));
        QVERIFY(f.exists(u"app/Outputs/"_s + left.first() + u"/locked/0002.png"_s));

        setMode(f, u"app/Outputs/"_s + left.first() + u"/locked"_s, 0700);
        const LocalDataCleanupResult next = clean(f, categories({Category::generatedImages}));
        QVERIFY(next.failures.isEmpty());
        QCOMPARE(next.deletedItems, 1);
        QVERIFY(QDir(f.path(u"app/Outputs"_s)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void movingAStoreFolderToTheTrash_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a folder") << u"store"_s << u"moved"_s;
        QTest::newRow("a file") << u"plain"_s << u"moved"_s;
        QTest::newRow("gone, in a folder") << u"store/gone"_s << u"nothing"_s;
        QTest::newRow("gone, below a link to a folder") << u"to-store/gone/deeper"_s << u"nothing"_s;
        QTest::newRow("a link") << u"to-store"_s << u"symbolicLink"_s;
        QTest::newRow("gone, below a link to a file") << u"to-plain/gone"_s << u"unreachable"_s;
        QTest::newRow("gone, below a broken link") << u"to-nowhere/gone"_s << u"unreachable"_s;
        // Below a folder that cannot be searched every status read fails, so the item is handed on.
        QTest::newRow("a place that cannot be read") << u"locked/inner"_s << u"moved"_s;
        // Nor can the folder above it be opened, so there is nothing to hand on.
        QTest::newRow("gone, below a place that cannot be read") << u"locked/inner/gone"_s << u"unreachable"_s;
    }

    void movingAStoreFolderToTheTrash()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        Fixture f;
        f.file(u"store/data.json"_s);
        f.file(u"plain"_s);
        f.folder(u"locked/inner"_s);
        f.link(f.path(u"store"_s), u"to-store"_s);
        f.link(f.path(u"plain"_s), u"to-plain"_s);
        f.link(f.path(u"nowhere"_s), u"to-nowhere"_s);
        const Locked locked(f, u"locked"_s, 0);
        QStringList given;
        const LocalDataTrash trash{[&](const QString &path) { given.append(path); }};
        QString outcome = u"nothing"_s;
        try {
            trash.moveFolderToTrash(f.path(folder) + u'/');
            if (!given.isEmpty())
                outcome = u"moved"_s;
        } catch (const LocalDataTrashError &error) {
            outcome =
                error.errorCase() == LocalDataTrashError::Case::symbolicLink ? u"symbolicLink"_s : u"unreachable"_s;
        }
        QCOMPARE(outcome, expected);
        if (outcome == u"moved")
            QCOMPARE(given, QStringList{f.path(folder)});
        else
            QVERIFY(given.isEmpty());
        QVERIFY(f.exists(u"to-store"_s));
    }

    void theSystemTrashRefusesUnderTheHarness()
    {
        Fixture f;
        f.file(u"store/data.json"_s);
        try {
            LocalDataTrash::system().moveFolderToTrash(f.path(u"store"_s));
            QFAIL("the real Trash was used");
        } catch (const LocalDataTrashError &error) {
            QCOMPARE(error.errorCase(), LocalDataTrashError::Case::unavailableInTests);
        }
        QVERIFY(f.exists(u"store/data.json"_s));
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataCleanupPermissions)
#include "tst_LocalDataCleanupPermissions.moc"
