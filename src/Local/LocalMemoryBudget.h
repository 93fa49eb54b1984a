#pragma once

#include "SystemResourceSnapshot.h"

#include <QStringList>

#include <exception>
#include <optional>

namespace tessary {

// The one memory rule for every local model load, as pure functions of a fresh snapshot.
//
// Headroom is 4 GiB when `fixedHeadroom` is set or the machine has less than 32 GiB (and then
// more than 4 GiB must be installed), otherwise an eighth of the total. The budget is what is
// left after the memory in use and the headroom.

// Returns when the load fits; throws LocalMemoryShortfall (normal pressure, a known estimate
// over budget: the user may load anyway) or InferenceError::server otherwise.
void memoryBudgetCheck(std::optional<quint64> estimate, quint64 activeMemoryBytes, quint64 totalMemoryBytes,
                       SystemResourceSnapshot::Pressure pressure, bool fixedHeadroom, bool loadAnyway);

// The rule for a model of the user's own server that reports no memory requirement: the
// server keeps the model, so it is let through under normal pressure or when the user chose
// Load Anyway; otherwise throws LocalMemoryShortfall, which offers Load Anyway.
void unreportedServerMemoryCheck(SystemResourceSnapshot::Pressure pressure, bool loadAnyway);

// True when the load would be refused for lack of budget alone, the one case in which
// releasing idle models can help.
bool memoryBudgetIsShort(std::optional<quint64> estimate, quint64 activeMemoryBytes, quint64 totalMemoryBytes,
                         SystemResourceSnapshot::Pressure pressure, bool fixedHeadroom);

// " a is in use by another app, so it was left loaded." (or the plural for several names);
// empty for none.
QString modelsInUseNote(const QStringList &names);

// The error with modelsInUseNote appended where its kind carries a free message (a server
// InferenceError, a LocalMemoryShortfall, a memory LocalAdmissionRefusal); otherwise, or
// with no names, the error unchanged.
std::exception_ptr appendingModelsInUseNote(std::exception_ptr error, const QStringList &names);

// Whether the chat may offer Load Anyway for this error.
bool errorOffersLoadAnyway(std::exception_ptr error);

} // namespace tessary
