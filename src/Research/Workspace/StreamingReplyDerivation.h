#pragma once

#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>

namespace tessary {

// The derivation of a reply while it streams, made on a pool thread a step at a time, so that a
// long reply's cards cost the interface thread only what it hands over. A step is given the
// text the reply grew by since the step before, copied (the reply's own text is never shared
// with the pool thread, so it keeps growing in place), and what the message holds besides its
// text; it gives what ArtifactDeriver::deriveArtifacts gives for the message as it is then.
// One step runs at a time. Everything but the step itself is main thread only.
class StreamingReplyDerivation {
public:
    struct Result {
        QList<ResearchArtifact> artifacts;
        // Whether they differ from what the step before gave.
        bool changed = false;
    };

    StreamingReplyDerivation();

    bool isRunning() const { return m_running; }
    // Whether the message changed since the last step was given it: its text, of `textSize`
    // characters now, grew, or what else it holds changed (noteHeadChanged).
    bool hasNews(qsizetype textSize) const { return textSize > m_given || m_headChanged; }
    void noteHeadChanged() { m_headChanged = true; }

    // Starts a step over `message`, whose text is `text`: it begins with the text the steps
    // before were given. Not while one runs.
    QFuture<Result> start(const ChatMessage &message, QStringView text);
    // The step that ran ended with `result`, kept until taken. The first step's result always
    // counts as changed.
    void stepEnded(Result result);
    bool hasResult() const { return m_result.has_value(); }
    std::optional<Result> takeResult() { return std::exchange(m_result, std::nullopt); }

    // A step asked for while one ran, to start when it ends.
    void want() { m_wanted = true; }
    bool takeWanted() { return std::exchange(m_wanted, false); }

private:
    struct Worker;
    std::shared_ptr<Worker> m_worker;
    qsizetype m_given = 0;
    bool m_headChanged = false;
    bool m_running = false;
    bool m_wanted = false;
    bool m_anyEnded = false;
    std::optional<Result> m_result;
};

} // namespace tessary
