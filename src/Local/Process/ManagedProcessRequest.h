#pragma once

#include "ManagedProcessAccessLease.h"
#include "ManagedProcessMode.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tessary {

// One process the local stack starts: exactly this program with these arguments (never a
// shell line), the variables to set on top of the cleaned inherited environment, and how
// it runs.
struct ManagedProcessRequest {
    QUrl executable;
    QStringList arguments;
    QMap<QString, QString> environment;
    ManagedProcessMode mode = ManagedProcessMode::attached();
    // A short label of the command (callers use the script's file name); carried and
    // compared only: no message of the launcher includes it.
    QString failureLabel;
    // Released by the launcher once the process has ended or could not start.
    std::shared_ptr<ManagedProcessAccessLease> accessLease;

    // The lease takes no part.
    bool operator==(const ManagedProcessRequest &other) const
    {
        return executable == other.executable && arguments == other.arguments && environment == other.environment
               && mode == other.mode && failureLabel == other.failureLabel;
    }
};

} // namespace tessary
