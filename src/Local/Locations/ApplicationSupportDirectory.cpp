/*
 * Joins the user's data folder and the application's folder name into one normalised file URL.
 */
#include "ApplicationSupportDirectory.h"

#include "LocalFileURL.h"

#include <QDir>
#include <QStandardPaths>

namespace tessary {

QUrl applicationSupportDirectory()
{
    // Empty when Qt finds no location; without the fallback the path would start at the root.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return standardizedFileURL(base + QStringLiteral("/Tessary"));
}

} // namespace tessary
