#pragma once

#include <QCoro/QCoroTask>

#include "StoredFile.h"

namespace tessary {

// The file's bytes (StoredFile::read) read on a pool thread, so the interface thread never
// waits on the disk. Throws FileSystemError.
QCoro::Task<QByteArray> readStoredFileInBackground(StoredFile file);

} // namespace tessary
