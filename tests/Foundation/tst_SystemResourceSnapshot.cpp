/*
 * Checks how memory use, memory pressure and thermal state are read from kernel files and put into
 * words. SystemResourceSnapshot::read() takes a root folder, so the tests point it at stored
 * fixture trees or at small trees written on the spot, and only one test reads the real machine.
 * The pressure level is the more severe of two judgements, the share of available memory and the
 * stall figures, and unreadable input must lead to zero or unknown and not to a guess. The
 * description tests build snapshots directly and change the default locale for a moment.
 */
#include "SystemResourceSnapshot.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using Pressure = SystemResourceSnapshot::Pressure;
using ThermalState = SystemResourceSnapshot::ThermalState;

// Lets a whole snapshot travel as a test data column in descriptions_data(). The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(tessary::SystemResourceSnapshot)

namespace {
// The shift is done in 64 bits, so multiples such as 1536 * GiB do not overflow.
constexpr quint64 GiB = quint64(1) << 30;

void writeFile(const QString &path, const QByteArray &content)
{
    // Creates the parent folders first, since a path such as proc/pressure/memory lies several
    // levels below an empty root.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}
} // namespace

class tst_SystemResourceSnapshot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsFixtureTrees_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<quint64>("active");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<ThermalState>("thermal");

        QTest::newRow("stall figures, calm")
            << "psi-normal" << 8 * GiB << 16 * GiB << Pressure::normal << ThermalState::unknown;
        QTest::newRow("some stalls") << "psi-warning" << 8 * GiB << 16 * GiB << Pressure::warning
                                     << ThermalState::unknown;
        QTest::newRow("full stalls") << "psi-critical" << 8 * GiB << 16 * GiB << Pressure::critical
                                     << ThermalState::unknown;
        // Kernels without pressure stall information still give a level, from what is available.
        QTest::newRow("no pressure file")
            << "no-psi" << 8 * GiB << 16 * GiB << Pressure::normal << ThermalState::unknown;
        // Memory cannot be read, stalls can: active 0 (admission refuses), pressure still known.
        QTest::newRow("malformed meminfo")
            << "malformed-meminfo" << quint64(0) << quint64(0) << Pressure::normal << ThermalState::unknown;
        // An available figure larger than the total cannot be right. The total is still reported,
        // but active memory becomes 0 and no pressure level is derived.
        QTest::newRow("available above total")
            << "available-above-total" << quint64(0) << 16 * GiB << Pressure::unknown << ThermalState::unknown;
        QTest::newRow("nothing readable")
            << "unreadable" << quint64(0) << quint64(0) << Pressure::unknown << ThermalState::unknown;
        // 8 GiB scope limit, 6 GiB charged of which 1 GiB inactive file cache.
        QTest::newRow("cgroup limit") << "cgroup-limit" << 5 * GiB << 8 * GiB << Pressure::normal
                                      << ThermalState::unknown;
        // The parent's 6 GiB limit binds with 5.5 GiB in use: 8 % left is a warning.
        QTest::newRow("ancestor cgroup limit")
            << "cgroup-ancestor-limit" << quint64(5905580032) << 6 * GiB << Pressure::warning << ThermalState::unknown;
        // The one row whose tree yields a thermal state; the others expect unknown.
        QTest::newRow("thermal zones") << "thermal" << 8 * GiB << 16 * GiB << Pressure::normal << ThermalState::fair;
    }

    void readsFixtureTrees()
    {
        QFETCH(QString, tree);
        // The "proc" in this path is just the folder that holds the trees. The root passed on is
        // one tree inside it, and read() looks for proc/meminfo and the rest below that root.
        const QString root = tessary::test::sourcePath(QStringLiteral("tests/Foundation/fixtures/proc/") + tree);
        QVERIFY2(!root.isEmpty(), qPrintable(tree));

        const SystemResourceSnapshot snapshot = SystemResourceSnapshot::read(root);
        QTEST(snapshot.activeMemoryBytes, "active");
        QTEST(snapshot.totalMemoryBytes, "total");
        QTEST(snapshot.pressure, "pressure");
        QTEST(snapshot.thermalState, "thermal");
        // Holds for unreadable trees as well, where both figures are 0.
        QVERIFY(snapshot.activeMemoryBytes <= snapshot.totalMemoryBytes);
    }

    void pressureThresholds_data()
    {
        // The total written by the test is 1000000 kB, so 10000 kB are one percent.
        QTest::addColumn<quint64>("availableKB");
        QTest::addColumn<QByteArray>("stalls"); // empty: no pressure file
        QTest::addColumn<Pressure>("expected");

        const QByteArray calm =
            "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
        // Below 5 % is critical and below 12 % is a warning. A value exactly on a limit gets the
        // milder level: 50000 kB is a warning, 120000 kB is normal.
        QTest::newRow("4.9 % available") << quint64(49000) << QByteArray() << Pressure::critical;
        QTest::newRow("5 % available") << quint64(50000) << QByteArray() << Pressure::warning;
        QTest::newRow("11.9 % available") << quint64(119999) << QByteArray() << Pressure::warning;
        QTest::newRow("12 % available") << quint64(120000) << QByteArray() << Pressure::normal;
        // With 4 % available the memory figure alone says critical, and calm stalls must not
        // soften that.
        QTest::newRow("calm stalls do not hide low memory") << quint64(40000) << calm << Pressure::critical;
        // From here on half of the memory is available, which alone means normal, so a higher
        // level can come only from the stalls. Here a value on the limit gets the more severe
        // level: 9.99 stays normal, 10.00 is a warning and 40.00 is critical.
        QTest::newRow("some 9.99") << quint64(500000) << QByteArray("some avg10=9.99 avg60=0 avg300=0 total=1\n")
                                   << Pressure::normal;
        QTest::newRow("some 10") << quint64(500000) << QByteArray("some avg10=10.00 avg60=0 avg300=0 total=1\n")
                                 << Pressure::warning;
        QTest::newRow("some 40") << quint64(500000) << QByteArray("some avg10=40.00 avg60=0 avg300=0 total=1\n")
                                 << Pressure::critical;
        // The "some" figure of 6.00 is below its limit of 10, so the critical level comes from the
        // "full" figure reaching 5.
        QTest::newRow("full 5")
            << quint64(500000)
            << QByteArray("some avg10=6.00 avg60=0 avg300=0 total=1\nfull avg10=5.00 avg60=0 avg300=0 total=1\n")
            << Pressure::critical;
        // A stall file we cannot read counts as absent.
        QTest::newRow("garbled stalls") << quint64(500000) << QByteArray("some avg10=lots\n") << Pressure::normal;
    }

    void pressureThresholds()
    {
        QFETCH(quint64, availableKB);
        QFETCH(QByteArray, stalls);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        writeFile(root.filePath(QStringLiteral("proc/meminfo")),
                  "MemTotal: 1000000 kB\nMemAvailable: " + QByteArray::number(availableKB) + " kB\n");
        if (!stalls.isEmpty())
            writeFile(root.filePath(QStringLiteral("proc/pressure/memory")), stalls);

        // The tree holds no files but these, so no cgroup limit replaces the total and the
        // percentages stay as calculated.
        QTEST(SystemResourceSnapshot::read(root.path()).pressure, "expected");
    }

    void duplicateMeminfoFigureIsUnreadable()
    {
        QTemporaryDir root;
        // Either figure alone, 50 % or 90 % available, would give a normal level. Getting unknown
        // shows that neither the first nor the last is picked.
        writeFile(root.filePath(QStringLiteral("proc/meminfo")),
                  "MemTotal: 1000000 kB\nMemAvailable: 500000 kB\nMemAvailable: 900000 kB\n");
        const auto snapshot = SystemResourceSnapshot::read(root.path());
        QCOMPARE(snapshot.activeMemoryBytes, quint64(0));
        QCOMPARE(snapshot.pressure, Pressure::unknown);
    }

    void currentReadsThisMachine()
    {
        // The figures differ between machines, so only their bounds are checked. The thermal state
        // is left out of the checks.
        const auto snapshot = SystemResourceSnapshot::current();
        QVERIFY(snapshot.totalMemoryBytes > 0);
        QVERIFY(snapshot.activeMemoryBytes > 0);
        QVERIFY(snapshot.activeMemoryBytes <= snapshot.totalMemoryBytes);
        QVERIFY(snapshot.pressure != Pressure::unknown);
    }

    void descriptions_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<SystemResourceSnapshot>("snapshot");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<QString>("pressure");

        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // The unit is 2^30 bytes although the text says GB, so 16 * GiB reads as 16 with no
        // trailing zeros. The cast drops a fraction of a byte, which is far too small to alter
        // 12.3.
        QTest::newRow("english") << english
                                 << SystemResourceSnapshot{quint64(12.3 * double(GiB)), 16 * GiB, Pressure::warning,
                                                           ThermalState::nominal}
                                 << "12.3 GB of 16 GB used (excluding reclaimable cache)"
                                 << QStringLiteral("Memory pressure warning · Thermal nominal");
        // One and a third GiB is rounded to 1.33. The large total gets a group separator and is
        // not turned into a bigger unit.
        QTest::newRow("two decimals at most")
            << english << SystemResourceSnapshot{GiB + GiB / 3, 1536 * GiB, Pressure::critical, ThermalState::serious}
            << "1.33 GB of 1,536 GB used (excluding reclaimable cache)"
            << QStringLiteral("Memory pressure critical · Thermal serious");
        // The locale changes the number format only; the words stay English.
        QTest::newRow("decimal comma") << QLocale(QLocale::German, QLocale::Germany)
                                       << SystemResourceSnapshot{quint64(12.3 * double(GiB)), 32 * GiB,
                                                                 Pressure::normal, ThermalState::critical}
                                       << "12,3 GB of 32 GB used (excluding reclaimable cache)"
                                       << QStringLiteral("Memory pressure normal · Thermal critical");
        // A default snapshot has zero figures and unknown states, and must still give a readable
        // text.
        QTest::newRow("nothing read") << english << SystemResourceSnapshot{}
                                      << "0 GB of 0 GB used (excluding reclaimable cache)"
                                      << QStringLiteral("Memory pressure unknown · Thermal unknown");
    }

    void descriptions()
    {
        QFETCH(QLocale, locale);
        QFETCH(SystemResourceSnapshot, snapshot);
        // A default-constructed QLocale is a copy of the current default, kept here to be put
        // back.
        const QLocale saved;
        QLocale::setDefault(locale);
        const QString memory = snapshot.memoryDescription();
        const QString pressure = snapshot.pressureDescription();
        // Both texts are taken before this and compared after it. A failing QTEST returns from the
        // function at once, and comparing earlier would leave the foreign locale set for later
        // tests.
        QLocale::setDefault(saved);
        QTEST(memory, "memory");
        QTEST(pressure, "pressure");
    }

    void pressureRawValues()
    {
        // Raw values are the lower-case names and are matched by exact case, so "Warning" gives no
        // value at all instead of a near match.
        QCOMPARE(rawValue(Pressure::critical), QStringLiteral("critical"));
        QCOMPARE(fromRawValue<Pressure>(u"warning"), Pressure::warning);
        QCOMPARE(fromRawValue<Pressure>(u"Warning"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_SystemResourceSnapshot)
#include "tst_SystemResourceSnapshot.moc"
