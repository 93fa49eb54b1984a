#pragma once

#include "LocalDataUsage.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// Reads this user's running processes from a proc file system: the system's, or a fixture
// tree laid out like it. Processes of other users, and ones that end while they are read, are
// skipped.
class LocalDataProcessProbe {
public:
    // The system's "/proc", read for the user the program runs as.
    LocalDataProcessProbe();
    LocalDataProcessProbe(QString procRoot, quint32 user);

    // The executable of every process ("<pid>/exe").
    QStringList runningExecutablePaths() const;
    // The files some process holds open for writing without appending ("<pid>/fd/<n>", whose
    // "<pid>/fdinfo/<n>" flags say so).
    QSet<LocalDataFileID> openFileIDs() const;

private:
    QList<QByteArray> processFolders() const;

    QString m_procRoot;
    quint32 m_user;
};

// The open flags of an "fdinfo" text (its octal "flags:" line); none when it has no such line
// or the number is not a valid one.
std::optional<quint32> fdinfoOpenFlags(QByteArrayView fdinfo);
// Open for writing (alone or with reading) and not in append mode.
bool isOpenForWritingWithoutAppend(quint32 flags);
// The path an "exe" link holds, its bytes decoded as UTF-8 with invalid ones replaced.
QString executablePathFromLink(QByteArrayView link);

} // namespace tessary
