/*
 * Checks the memory rule for loading a model, the shorter question whether memory is short, and
 * the note about models in use that is added to errors. The rule's tables give sizes in bytes and
 * turn each result, pass or exception, into one string, so that a row fixes both the kind of error
 * and its exact wording. The budget behind the rows is total memory minus memory in use minus
 * headroom, and it stops at 0. The later tests show that the note changes an error's text while
 * keeping its type, and which errors offer to load anyway.
 */
#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryBudget.h"
#include "LocalMemoryShortfall.h"

#include <QtTest>

using namespace tessary;
using Pressure = SystemResourceSnapshot::Pressure;

namespace {
constexpr quint64 GiB = quint64(1) << 30;
// Stands for "no estimate" in the signed table columns, since 0 is an estimate of its own with
// different results.
constexpr qint64 absent = -1;

const QString uncheckable = QStringLiteral(
    "Model load stopped: available memory could not be checked. Try again after closing memory-heavy apps.");
const QString tooLittle = QStringLiteral("Model load stopped: too little memory remains after keeping headroom free. "
                                         "Close memory-heavy apps or choose a smaller model.");
const QString warningUnknown = QStringLiteral("Model load stopped because memory pressure is warning and the model's "
                                              "memory requirement is unknown. Refresh models before retrying.");

// The wording is spelled out in these helpers and constants, so a changed message needs the same
// change here.
QString pressureText(const char *word)
{
    return QStringLiteral("Model load stopped because memory pressure is ") + QLatin1String(word)
           + QStringLiteral(". Unload unused models or close memory-heavy apps before retrying.");
}

// Takes figures that are already formatted, so rounding and units are tested too. They are decimal
// gigabytes: 20 GiB is 21,474,836,480 bytes and reads 21.47 GB.
QString fitText(const char *estimate, const char *budget, const char *headroom, const char *pressure)
{
    return QStringLiteral(
               "Model load stopped: the estimate is %1, but the generation budget is %2 after keeping %3 free "
               "as headroom. Memory pressure is %4. Choose a smaller model or close memory-heavy apps; "
               "model files are unchanged.")
        .arg(QLatin1String(estimate), QLatin1String(budget), QLatin1String(headroom), QLatin1String(pressure));
}

// Maps -1 alone to an empty optional. Another negative number would wrap to a huge unsigned one.
std::optional<quint64> estimateFrom(qint64 value)
{
    return value == absent ? std::nullopt : std::optional<quint64>(quint64(value));
}

// "pass", "shortfall: <message>" or "server: <message>".
QString outcome(std::optional<quint64> estimate, quint64 active, quint64 total, Pressure pressure, bool fixed,
                bool loadAnyway)
{
    // The prefix keeps the two error kinds apart even where their message is the same. An
    // exception of another type escapes and fails the test.
    try {
        memoryBudgetCheck(estimate, active, total, pressure, fixed, loadAnyway);
        return QStringLiteral("pass");
    } catch (const LocalMemoryShortfall &e) {
        return QStringLiteral("shortfall: ") + e.message();
    } catch (const InferenceError &e) {
        // QVERIFY cannot be used here, because on failure it returns without a value and this
        // function returns a QString. The direct call records the failure and carries on.
        QTest::qVerify(e.errorCase() == InferenceError::Case::server, "server case", "", __FILE__, __LINE__);
        return QStringLiteral("server: ") + e.message();
    }
}

QString messageOf(std::exception_ptr error)
{
    return errorMessage(error);
}
} // namespace

class tst_LocalMemoryBudget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void check_data()
    {
        // Values are streamed into a row in the order of these columns, while check fetches them
        // by name; the names and types must agree in both places.
        QTest::addColumn<qint64>("estimate");
        QTest::addColumn<quint64>("active");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<QString>("expected");

        const auto normal = Pressure::normal;
        const QString pass = QStringLiteral("pass");
        // 64 GiB, flag clear: headroom 8 GiB, 40 GiB in use leaves a 16 GiB budget.
        QTest::newRow("64G proportional fits")
            << qint64(16 * GiB) << 40 * GiB << 64 * GiB << normal << false << false << pass;
        // The estimate of 20 GiB exceeds 64 - 40 - 8 = 16 GiB. At normal pressure that is a
        // shortfall, the kind that may be overridden.
        QTest::newRow("64G proportional over")
            << qint64(20 * GiB) << 40 * GiB << 64 * GiB << normal << false << false
            << QStringLiteral("shortfall: ") + fitText("21.47 GB", "17.18 GB", "8.59 GB", "normal");
        // Flag set: headroom 4 GiB, budget 20 GiB.
        QTest::newRow("64G fixed fits") << qint64(20 * GiB) << 40 * GiB << 64 * GiB << normal << true << false << pass;
        // Equality passes, so one byte more is the smallest failing estimate. Both figures then
        // round to 21.47 GB in the message.
        QTest::newRow("64G fixed one byte over")
            << qint64(20 * GiB + 1) << 40 * GiB << 64 * GiB << normal << true << false
            << QStringLiteral("shortfall: ") + fitText("21.47 GB", "21.47 GB", "4.29 GB", "normal");
        // Exactly 32 GiB: an eighth is 4 GiB.
        QTest::newRow("32G fits") << qint64(8 * GiB) << 20 * GiB << 32 * GiB << normal << false << false << pass;
        // 32 - 20 - 4 leaves 8 GiB, so this is again one byte over.
        QTest::newRow("32G over") << qint64(8 * GiB + 1) << 20 * GiB << 32 * GiB << normal << false << false
                                  << QStringLiteral("shortfall: ") + fitText("8.59 GB", "8.59 GB", "4.29 GB", "normal");
        // An eighth of 4 GiB would be 0.5 GiB and leave room to spare. The refusal expected here
        // means that with the flag clear the headroom is not simply an eighth on small machines.
        QTest::newRow("4G installed, clear")
            << absent << GiB << 4 * GiB << normal << false << false << "server: " + uncheckable;
        QTest::newRow("4G installed, fixed")
            << absent << GiB << 4 * GiB << normal << true << false << "server: " + uncheckable;
        // Zero bytes in use counts as a failed reading, not as an idle machine with the whole
        // budget free.
        QTest::newRow("nothing in use") << absent << quint64(0) << 16 * GiB << normal << true << false
                                        << "server: " + uncheckable;
        // More in use than installed is equally unusable. Unsigned subtraction would wrap to a
        // huge budget if this were not caught first.
        QTest::newRow("in use above total")
            << absent << 16 * GiB + 1 << 16 * GiB << normal << true << false << "server: " + uncheckable;
        // Critical pressure has a message of its own, so this row fixes the order: the reading is
        // judged before the pressure.
        QTest::newRow("unusable reported before pressure")
            << absent << quint64(0) << 16 * GiB << Pressure::critical << true << false << "server: " + uncheckable;
        // Less free than the headroom: budget 0.
        QTest::newRow("budget 0, no estimate")
            << absent << 13 * GiB << 16 * GiB << normal << true << false << "server: " + tooLittle;
        // A known estimate of 0 fits a budget of 0, whereas a missing one is refused in the row
        // above.
        QTest::newRow("budget 0, estimate 0") << qint64(0) << 13 * GiB << 16 * GiB << normal << true << false << pass;
        // 16 - 13 - 4 is below zero, and the message must show 0 GB rather than a wrapped number.
        QTest::newRow("budget 0, estimate over")
            << qint64(GiB) << 13 * GiB << 16 * GiB << normal << true << false
            << QStringLiteral("shortfall: ") + fitText("1.07 GB", "0 GB", "4.29 GB", "normal");
        // Without an estimate at least 1 GiB must remain: 16 - 11 - 4 is exactly that. The next
        // row has one byte less and is refused.
        QTest::newRow("budget 1 GiB, no estimate") << absent << 11 * GiB << 16 * GiB << normal << true << false << pass;
        QTest::newRow("budget under 1 GiB, no estimate")
            << absent << 11 * GiB + 1 << 16 * GiB << normal << true << false << "server: " + tooLittle;
        QTest::newRow("budget equals estimate")
            << qint64(3 * GiB) << 9 * GiB << 16 * GiB << normal << true << false << pass;
        QTest::newRow("over, load anyway") << qint64(20 * GiB) << 9 * GiB << 16 * GiB << normal << true << true << pass;
        // Load anyway lifts the limit at normal pressure but not at warning. The text has the
        // usual form, yet the error is a server error and not a shortfall, so no override is
        // offered.
        QTest::newRow("over at warning, load anyway")
            << qint64(20 * GiB) << 9 * GiB << 16 * GiB << Pressure::warning << true << true
            << QStringLiteral("server: ") + fitText("21.47 GB", "3.22 GB", "4.29 GB", "warning");
        // Warning pressure alone does not stop a load whose known estimate fits.
        QTest::newRow("fits at warning") << qint64(3 * GiB) << 9 * GiB << 16 * GiB << Pressure::warning << true << false
                                         << pass;
        QTest::newRow("warning, no estimate")
            << absent << 2 * GiB << 16 * GiB << Pressure::warning << true << false << "server: " + warningUnknown;
        // At warning an estimate of 0 is treated as unknown, unlike at normal pressure, although
        // 10 GiB are free for it.
        QTest::newRow("warning, estimate 0")
            << qint64(0) << 2 * GiB << 16 * GiB << Pressure::warning << true << false << "server: " + warningUnknown;
        // The estimate of 1 GiB would fit the 10 GiB budget and load anyway is set, so pressure
        // alone decides.
        QTest::newRow("critical") << qint64(GiB) << 2 * GiB << 16 * GiB << Pressure::critical << true << true
                                  << "server: " + pressureText("critical");
        QTest::newRow("unknown") << absent << 2 * GiB << 16 * GiB << Pressure::unknown << true << false
                                 << "server: " + pressureText("unknown");
        // Figures beyond a signed 64-bit count are written as its largest value.
        QTest::newRow("huge estimate") << qint64(-2) << 2 * GiB << 16 * GiB << normal << true << false
                                       << QStringLiteral("shortfall: ")
                                              + fitText("9,223,372,036.85 GB", "10.74 GB", "4.29 GB", "normal");
    }

    void check()
    {
        QFETCH(qint64, estimate);
        QFETCH(quint64, active);
        QFETCH(quint64, total);
        QFETCH(Pressure, pressure);
        QFETCH(bool, fixed);
        QFETCH(bool, loadAnyway);
        // The marker -2 stands for the largest unsigned value, which a signed column cannot hold.
        // It has to be handled before estimateFrom, which would turn it into one less.
        const std::optional<quint64> value =
            estimate == -2 ? std::optional<quint64>(~quint64(0)) : estimateFrom(estimate);
        QTEST(outcome(value, active, total, pressure, fixed, loadAnyway), "expected");
    }

    void isShort_data()
    {
        QTest::addColumn<qint64>("estimate");
        QTest::addColumn<quint64>("active");
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<bool>("expected");

        // 16 GiB installed, fixed 4 GiB headroom: budget = 12 GiB - active.
        QTest::newRow("normal, fits") << qint64(3 * GiB) << 9 * GiB << Pressure::normal << false;
        QTest::newRow("normal, over") << qint64(3 * GiB + 1) << 9 * GiB << Pressure::normal << true;
        QTest::newRow("normal, absent counts as 1 GiB, fits") << absent << 11 * GiB << Pressure::normal << false;
        QTest::newRow("normal, absent counts as 1 GiB, over") << absent << 11 * GiB + 1 << Pressure::normal << true;
        // Memory is nearly full here, yet without a usable estimate the answer at warning is
        // false, where normal pressure would assume 1 GiB.
        QTest::newRow("warning, absent") << absent << 15 * GiB << Pressure::warning << false;
        QTest::newRow("warning, zero") << qint64(0) << 15 * GiB << Pressure::warning << false;
        QTest::newRow("warning, over") << qint64(GiB) << 15 * GiB << Pressure::warning << true;
        // False does not mean that the load would pass: critical or unknown pressure and an
        // unusable reading make memoryBudgetCheck refuse, but not as a shortage.
        QTest::newRow("critical") << qint64(GiB) << 15 * GiB << Pressure::critical << false;
        QTest::newRow("unknown") << qint64(GiB) << 15 * GiB << Pressure::unknown << false;
        QTest::newRow("unusable") << qint64(GiB) << quint64(0) << Pressure::normal << false;
    }

    void isShort()
    {
        QFETCH(qint64, estimate);
        QFETCH(quint64, active);
        QFETCH(Pressure, pressure);
        QTEST(memoryBudgetIsShort(estimateFrom(estimate), active, 16 * GiB, pressure, true), "expected");
    }

    void modelsInUseNotes()
    {
        // An empty list gives an empty note. The others start with a space, so they can be
        // appended straight after a finished sentence.
        QCOMPARE(modelsInUseNote({}), QString());
        QCOMPARE(modelsInUseNote({QStringLiteral("llama3:8b")}),
                 QStringLiteral(" llama3:8b is in use by another app, so it was left loaded."));
        QCOMPARE(modelsInUseNote({QStringLiteral("a"), QStringLiteral("b")}),
                 QStringLiteral(" a and b are in use by another app, so they were left loaded."));
        QCOMPARE(modelsInUseNote({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
                 QStringLiteral(" a, b and c are in use by another app, so they were left loaded."));
    }

    void appendingNote()
    {
        const QStringList one{QStringLiteral("qwen3")};
        const QString note = modelsInUseNote(one);

        const auto server = std::make_exception_ptr(InferenceError::server(QStringLiteral("No room.")));
        QCOMPARE(messageOf(appendingModelsInUseNote(server, one)), QStringLiteral("No room.") + note);
        // Comparing exception pointers tests for the same exception object, which is stricter than
        // equal text.
        QCOMPARE(appendingModelsInUseNote(server, {}), server);

        const auto shortfall =
            appendingModelsInUseNote(std::make_exception_ptr(LocalMemoryShortfall(QStringLiteral("Short."))), one);
        // Rethrowing is the way to reach the typed error. A note that turned the shortfall into
        // another type would miss this catch and also lose the offer to load anyway.
        try {
            std::rethrow_exception(shortfall);
        } catch (const LocalMemoryShortfall &e) {
            QCOMPARE(e, LocalMemoryShortfall(QStringLiteral("Short.") + note));
        }

        const auto memory =
            appendingModelsInUseNote(std::make_exception_ptr(LocalAdmissionRefusal(
                                         LocalAdmissionRefusal::Reason::memory(), QStringLiteral("Full."), true)),
                                     one);
        try {
            std::rethrow_exception(memory);
        } catch (const LocalAdmissionRefusal &e) {
            // The reason and the override flag must survive along with the longer text.
            QCOMPARE(e, LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), QStringLiteral("Full.") + note,
                                              true));
        }

        // Kinds without a free message come back as they were.
        const auto busy = std::make_exception_ptr(LocalAdmissionRefusal::busy(QStringLiteral("speech generation")));
        QCOMPARE(appendingModelsInUseNote(busy, one), busy);
        const auto offline = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        QCOMPARE(appendingModelsInUseNote(offline, one), offline);
        const auto other = std::make_exception_ptr(std::runtime_error("other"));
        QCOMPARE(appendingModelsInUseNote(other, one), other);
    }

    void offersLoadAnyway()
    {
        QVERIFY(errorOffersLoadAnyway(std::make_exception_ptr(LocalMemoryShortfall(QStringLiteral("x")))));
        QVERIFY(errorOffersLoadAnyway(std::make_exception_ptr(
            LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), QStringLiteral("x"), true))));
        QVERIFY(!errorOffersLoadAnyway(std::make_exception_ptr(
            LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), QStringLiteral("x"), false))));
        QVERIFY(!errorOffersLoadAnyway(std::make_exception_ptr(InferenceError::server(QStringLiteral("x")))));
        // A null pointer holds no exception to rethrow, so the answer must be a plain false.
        QVERIFY(!errorOffersLoadAnyway(nullptr));
    }
};

QTEST_GUILESS_MAIN(tst_LocalMemoryBudget)
#include "tst_LocalMemoryBudget.moc"
