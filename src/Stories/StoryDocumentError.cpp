/*
 * Builds the errors for a refused or vanished story document, puts them into words and compares
 * them. Each factory sets the case and fills the one field that belongs to it, leaving the others
 * at their defaults. The message and the comparison then switch on the case to decide which field
 * counts.
 */
#include "StoryDocumentError.h"

namespace tessary {

StoryDocumentError StoryDocumentError::unsupportedSchemaVersion(std::int64_t version)
{
    StoryDocumentError error(Case::unsupportedSchemaVersion);
    error.m_schemaVersion = version;
    return error;
}

StoryDocumentError StoryDocumentError::invalid(QList<StoryValidationIssue> issues)
{
    StoryDocumentError error(Case::invalid);
    error.m_issues = std::move(issues);
    return error;
}

StoryDocumentError StoryDocumentError::storyNotFound(QString storyID)
{
    StoryDocumentError error(Case::storyNotFound);
    error.m_storyID = std::move(storyID);
    return error;
}

QString StoryDocumentError::message() const
{
    switch (m_case) {
    case Case::unsupportedSchemaVersion:
        // The supported version is fixed text here and does not follow a change in what is read.
        return QStringLiteral("Story schema version %1 is newer than supported version 1.").arg(m_schemaVersion);
    case Case::invalid: {
        QStringList messages;
        messages.reserve(m_issues.size());
        for (const StoryValidationIssue &issue : m_issues)
            messages.append(issue.message);
        // An empty list gives an empty message.
        return messages.join(QLatin1Char(' '));
    }
    case Case::storyNotFound:
        return QStringLiteral("The story could not be found.");
    }
    return {};
}

bool operator==(const StoryDocumentError &a, const StoryDocumentError &b)
{
    if (a.m_case != b.m_case)
        return false;
    switch (a.m_case) {
    case StoryDocumentError::Case::unsupportedSchemaVersion:
        return a.m_schemaVersion == b.m_schemaVersion;
    case StoryDocumentError::Case::invalid:
        return a.m_issues == b.m_issues;
    case StoryDocumentError::Case::storyNotFound:
        // Errors for two different ids compare unequal although their messages are the same.
        return a.m_storyID == b.m_storyID;
    }
    return false;
}

} // namespace tessary
