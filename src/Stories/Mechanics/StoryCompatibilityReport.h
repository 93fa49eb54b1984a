#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// One reason why a story cannot be continued in this version, pointing into its JSON form.
struct StoryCompatibilityIssue {
    // "unsupported" (found by the continuation check), "source" (a read-only source) or
    // "capability" (the shared contract checks).
    QString code;
    // A JSON pointer made by plain concatenation (keys unescaped); "" is the whole story.
    QString path;
    std::optional<int> scene; // 1-based; none for the setup or the whole story
    QString message;          // for the user; also the entry in the report's reasons

    // Names the issue as the first blocker: "Reading and export remain available. First
    // blocker: Setup, <path>. <message>" ("Scene <n>" in place of "Setup" for a scene).
    QString blockerText() const;

    friend bool operator==(const StoryCompatibilityIssue &, const StoryCompatibilityIssue &) = default;
};

// Whether a story can be continued: every reason it cannot, once each. `reasons` is always
// exactly the issues' messages, kept so by `add`, the only way issues enter a report.
struct StoryCompatibilityReport {
    QStringList reasons; // empty: the story can be continued
    QList<StoryCompatibilityIssue> issues;
    bool sourceReadOnly = false; // the story may only be read and exported
    // No edit-history record, but recorded scenes changed the cast: the setup the story started
    // from cannot be rebuilt.
    bool historicalBaselineLimited = false;

    // Appends the issue unless its message is already a reason (then it is dropped whole).
    void add(const StoryCompatibilityIssue &issue);

    // The one-line compatibility notice.
    QString summary() const;

    friend bool operator==(const StoryCompatibilityReport &, const StoryCompatibilityReport &) = default;
};

} // namespace tessary
