/*
 * Turns a variable and a path into an assignment with a standardized folder.
 */
#include "StorageAssignment.h"

#include "LocalFileURL.h"

namespace tessary {

StorageAssignment StorageAssignment::make(StorageAssignmentVariable variable, const QString &path)
{
    return StorageAssignment(variable, standardizedFileURL(path));
}

} // namespace tessary
