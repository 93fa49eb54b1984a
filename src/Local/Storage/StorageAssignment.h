#pragma once

#include "StorageAssignmentVariable.h"

#include <QUrl>

namespace tessary {

// One environment-variable assignment of a runtime's folder. Made only through `make`, so
// the folder is always standardized and the semantics always the variable's own.
class StorageAssignment {
public:
    static StorageAssignment make(StorageAssignmentVariable variable, const QString &path);

    StorageAssignmentVariable variable() const { return m_variable; }
    const QUrl &url() const { return m_url; }
    StorageAssignmentSemantics semantics() const { return m_semantics; }

    bool operator==(const StorageAssignment &other) const = default;

private:
    StorageAssignment(StorageAssignmentVariable variable, QUrl url)
        : m_variable(variable)
        , m_url(std::move(url))
        , m_semantics(semanticsOf(variable))
    {}

    StorageAssignmentVariable m_variable;
    QUrl m_url;
    StorageAssignmentSemantics m_semantics;
};

} // namespace tessary
