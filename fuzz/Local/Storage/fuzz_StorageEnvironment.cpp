// Reads arbitrary environment values as the runtimes' model-folder variables, the way the
// model storage store does, and derives the variables each runtime's processes receive and
// the image hub cache. The input is lines of "NAME=value". Every folder handed on must be an
// absolute, normalised path.
#include "LocalFileURL.h"
#include "StorageProcessEnvironment.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void requireFolder(const QString &path)
{
    if (!path.startsWith(u'/') || path != standardizedPath(path))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QMap<QString, QString> environment;
    for (const QString &line : text.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            environment.insert(line.left(equals), line.mid(equals + 1));
    }
    const QUrl home = QUrl::fromLocalFile(QStringLiteral("/home/fuzz"));

    for (const LocalRuntimeID runtime : allCases<LocalRuntimeID>()) {
        StorageLocation location;
        location.runtime = runtime;
        location.configuredAssignments = readConfiguredAssignments(runtime, environment);
        if (location.configuredAssignments.isEmpty()) {
            location.source = StorageLocationSource::platformDefault;
            location.url = platformDefaultFolder(runtime, home);
        } else {
            location.source = StorageLocationSource::runtimeConfiguration;
            location.url = location.configuredAssignments.first().url();
        }
        for (const StorageAssignment &assignment : location.configuredAssignments)
            requireFolder(assignment.url().toLocalFile());
        const QMap<QString, QString> variables = processEnvironment(location);
        for (const QString &value : variables)
            requireFolder(value);
        requireFolder(hubCacheFolder(variables, home).toLocalFile());

        location.source = StorageLocationSource::appPreference;
        for (const QString &value : processEnvironment(location))
            requireFolder(value);
    }
    return 0;
}
