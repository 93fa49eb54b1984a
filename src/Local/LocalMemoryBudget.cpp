/*
 * Decides from the memory in use, the memory installed and the pressure level whether a local
 * model load may go ahead, and words the refusal. budgetFor turns the raw figures into headroom
 * and budget; memoryBudgetCheck throws on that result, and memoryBudgetIsShort answers yes or no
 * from the same figures. The type of the thrown error carries the decision onward:
 * errorOffersLoadAnyway reads it back, so appendingModelsInUseNote rebuilds an error with its type
 * kept. Nothing is remembered between calls.
 */
#include "LocalMemoryBudget.h"

#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryShortfall.h"

#include <QLocale>

#include <limits>

namespace tessary {

namespace {

using Pressure = SystemResourceSnapshot::Pressure;

constexpr quint64 oneGiB = quint64(1) << 30;
constexpr quint64 fixedHeadroomBytes = quint64(1) << 32;
// An eighth of 32 GiB is exactly the fixed 4 GiB, so the headroom does not jump where the
// proportional rule takes over.
constexpr quint64 proportionalHeadroomFrom = quint64(1) << 35;

// When `usable` is false the figures made no sense and `budget` stays 0; check it before reading
// the budget.
struct Budget {
    bool usable = false;
    quint64 headroom = 0;
    quint64 budget = 0;
};

Budget budgetFor(quint64 active, quint64 total, bool fixedHeadroom)
{
    Budget b;
    // With 64 GiB installed and 40 GiB in use, the headroom is 8 GiB and the budget 24 - 8 = 16
    // GiB; with `fixedHeadroom` they are 4 GiB and 20 GiB.
    if (!fixedHeadroom && total >= proportionalHeadroomFrom) {
        b.headroom = total / 8;
        b.usable = active >= 1 && active <= total;
    } else {
        b.headroom = fixedHeadroomBytes;
        b.usable = total > fixedHeadroomBytes && active >= 1 && active <= total;
    }
    if (b.usable) {
        // Cannot wrap, because a usable result has active <= total.
        const quint64 free = total - active;
        // Compared before subtracting: in unsigned arithmetic 3 GiB free less 4 GiB headroom would
        // wrap to a huge budget.
        b.budget = free < b.headroom ? 0 : free - b.headroom;
    }
    return b;
}

// Decimal gigabytes with up to two decimals, trailing zeros dropped: "21.47 GB", "0 GB".
QString decimalGigabytes(quint64 bytes)
{
    const quint64 capped = std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()));
    // A fixed locale keeps "." as the decimal point, which the trimming below looks for, whatever
    // the user's settings.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    QString text = english.toString(double(capped) / 1e9, 'f', 2);
    if (text.contains(u'.')) {
        // "8.50" becomes "8.5"; "8.00" becomes "8." here and loses the point in the next step.
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text + QStringLiteral(" GB");
}

} // namespace

void memoryBudgetCheck(std::optional<quint64> estimate, quint64 activeMemoryBytes, quint64 totalMemoryBytes,
                       Pressure pressure, bool fixedHeadroom, bool loadAnyway)
{
    const Budget b = budgetFor(activeMemoryBytes, totalMemoryBytes, fixedHeadroom);
    if (!b.usable)
        throw InferenceError::server(QStringLiteral(
            "Model load stopped: available memory could not be checked. Try again after closing memory-heavy apps."));
    // Tested before the estimate and without regard to `loadAnyway`, so the user's override has no
    // effect at these levels.
    if (pressure == Pressure::critical || pressure == Pressure::unknown)
        throw InferenceError::server(
            QStringLiteral("Model load stopped because memory pressure is ") + rawValue(pressure)
            + QStringLiteral(". Unload unused models or close memory-heavy apps before retrying."));

    // Under warning an estimate of 0 counts as unknown. Under normal pressure it is taken at its
    // word and fits any budget.
    if (pressure == Pressure::warning && (!estimate || *estimate == 0))
        throw InferenceError::server(QStringLiteral(
            "Model load stopped because memory pressure is warning and the model's memory requirement is unknown. "
            "Refresh models before retrying."));
    // Without an estimate, 1 GiB of budget is the least that lets the load through; `loadAnyway`
    // does not lift this.
    if (pressure == Pressure::normal && !estimate) {
        if (b.budget >= oneGiB)
            return;
        throw InferenceError::server(
            QStringLiteral("Model load stopped: too little memory remains after keeping "
                           "headroom free. Close memory-heavy apps or choose a smaller model."));
    }

    // The estimate is known to be set here: the branches above return or throw for a missing one.
    // Keep them first, or the dereference is undefined.
    if (b.budget >= *estimate || (pressure == Pressure::normal && loadAnyway))
        return;
    const QString message =
        QStringLiteral("Model load stopped: the estimate is ") + decimalGigabytes(*estimate)
        + QStringLiteral(", but the generation budget is ") + decimalGigabytes(b.budget)
        + QStringLiteral(" after keeping ") + decimalGigabytes(b.headroom)
        + QStringLiteral(" free as headroom. Memory pressure is ") + rawValue(pressure)
        + QStringLiteral(". Choose a smaller model or close memory-heavy apps; model files are unchanged.");
    // The same text goes out under two types. Under warning `loadAnyway` is ignored above, so that
    // refusal must not be the type that offers it.
    if (pressure == Pressure::normal)
        throw LocalMemoryShortfall(message);
    throw InferenceError::server(message);
}

void unreportedServerMemoryCheck(Pressure pressure, bool loadAnyway)
{
    if (loadAnyway || pressure == Pressure::normal)
        return;
    throw LocalMemoryShortfall(QStringLiteral("This local server does not report the model's memory requirement, and "
                                              "memory pressure is ")
                               + rawValue(pressure)
                               + QStringLiteral(". Close memory-heavy apps before retrying, or load it anyway."));
}

bool memoryBudgetIsShort(std::optional<quint64> estimate, quint64 activeMemoryBytes, quint64 totalMemoryBytes,
                         Pressure pressure, bool fixedHeadroom)
{
    const Budget b = budgetFor(activeMemoryBytes, totalMemoryBytes, fixedHeadroom);
    // Unusable figures make memoryBudgetCheck throw too, but not for lack of budget, so the answer
    // is no.
    if (!b.usable)
        return false;
    switch (pressure) {
    case Pressure::normal:
        // A missing estimate stands for 1 GiB, the same limit memoryBudgetCheck applies; the two
        // must change together.
        return b.budget < estimate.value_or(oneGiB);
    case Pressure::warning:
        return estimate && *estimate != 0 && b.budget < *estimate;
    case Pressure::critical:
    case Pressure::unknown:
        break;
    }
    return false;
}

QString modelsInUseNote(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return u' ' + names.first() + QStringLiteral(" is in use by another app, so it was left loaded.");
    // Three names read "a, b and c". The leading space lets the note follow a finished sentence
    // directly.
    return u' ' + names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last()
           + QStringLiteral(" are in use by another app, so they were left loaded.");
}

// Rethrows the error to learn its type, then wraps a new one of that type with the longer message.
// Kinds not rebuilt in a handler fall through to the last line, which returns the original
// pointer.
std::exception_ptr appendingModelsInUseNote(std::exception_ptr error, const QStringList &names)
{
    if (names.isEmpty() || !error)
        return error;
    const QString note = modelsInUseNote(names);
    try {
        std::rethrow_exception(error);
    } catch (const InferenceError &e) {
        if (e.errorCase() == InferenceError::Case::server)
            return std::make_exception_ptr(InferenceError::server(e.message() + note));
    } catch (const LocalMemoryShortfall &e) {
        return std::make_exception_ptr(LocalMemoryShortfall(e.message() + note));
    } catch (const LocalAdmissionRefusal &e) {
        // The reason and the Load Anyway flag are carried over, so errorOffersLoadAnyway gives the
        // same answer before and after.
        if (!e.isBusy())
            return std::make_exception_ptr(LocalAdmissionRefusal(e.reason(), e.message() + note, e.canLoadAnyway()));
    } catch (...) {
    }
    return error;
}

bool errorOffersLoadAnyway(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const LocalMemoryShortfall &) {
        return true;
    } catch (const LocalAdmissionRefusal &e) {
        return e.canLoadAnyway();
    } catch (...) {
    }
    return false;
}

} // namespace tessary
