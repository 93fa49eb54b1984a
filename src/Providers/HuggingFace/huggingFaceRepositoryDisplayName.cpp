/*
 * Splits the id at its slashes and keeps the last piece: "org/name/" gives "name".
 */
#include "huggingFaceRepositoryDisplayName.h"

#include <QStringList>

namespace tessary {

QString huggingFaceRepositoryDisplayName(const QString &repositoryID)
{
    const QStringList pieces = repositoryID.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? repositoryID : pieces.constLast();
}

} // namespace tessary
