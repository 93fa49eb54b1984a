#pragma once

#include "StoryValidationIssue.h"
#include "TessaryError.h"

#include <cstdint>

namespace tessary {

// Why a story document was refused, or a story is gone.
class StoryDocumentError : public TessaryError {
public:
    enum class Case { unsupportedSchemaVersion, invalid, storyNotFound };

    // The document's schema version is newer than this version reads.
    static StoryDocumentError unsupportedSchemaVersion(std::int64_t version);
    // Every rule the document breaks, in the order of the rules.
    static StoryDocumentError invalid(QList<StoryValidationIssue> issues);
    // The story with this id is no longer there.
    static StoryDocumentError storyNotFound(QString storyID);

    Case errorCase() const { return m_case; }
    std::int64_t schemaVersion() const { return m_schemaVersion; }
    const QList<StoryValidationIssue> &issues() const { return m_issues; }
    const QString &storyID() const { return m_storyID; }

    QString message() const override;

    friend bool operator==(const StoryDocumentError &a, const StoryDocumentError &b);

private:
    explicit StoryDocumentError(Case c)
        : m_case(c)
    {}

    Case m_case;
    std::int64_t m_schemaVersion = 0;
    QList<StoryValidationIssue> m_issues;
    QString m_storyID;
};

} // namespace tessary
