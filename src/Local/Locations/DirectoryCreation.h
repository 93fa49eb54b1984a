#pragma once

#include <QString>

namespace tessary {

// Creates the folder at `path` with every missing parent folder (mode 0777 less the umask).
// An existing folder is no error; anything else in the way, or a refusal, throws
// FileSystemError with the system's reason. Folders made before a failure stay.
void createDirectoryWithIntermediates(const QString &path);

} // namespace tessary
