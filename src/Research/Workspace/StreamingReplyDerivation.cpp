#include "StreamingReplyDerivation.h"

#include "BackgroundWorkPool.h"
#include "GrowingMessageDerivation.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessary {

// Touched by the step that runs alone.
struct StreamingReplyDerivation::Worker {
    GrowingMessageDerivation growing;
    // The text from `textStart` on: what settled before it is let go.
    QString text;
    qsizetype textStart = 0;
};

StreamingReplyDerivation::StreamingReplyDerivation()
    : m_worker(std::make_shared<Worker>())
{}

QFuture<StreamingReplyDerivation::Result> StreamingReplyDerivation::start(const ChatMessage &message, QStringView text)
{
    Q_ASSERT(!m_running && text.size() >= m_given);
    m_running = true;
    m_wanted = false;
    m_headChanged = false;
    ChatMessage head = message;
    head.content = QString();
    // A copy of the grown part alone.
    QString grown = text.sliced(m_given).toString();
    m_given = text.size();
    return QtConcurrent::run(backgroundWorkPool(),
                             [worker = m_worker, head = std::move(head), grown = std::move(grown)]() mutable {
                                 // All that is left to derive was given now (a reply that came at once): taken, not copied.
                                 if (worker->text.isEmpty())
                                     worker->text = std::move(grown);
                                 else
                                     worker->text.append(grown);
                                 grown = QString();
                                 head.content = std::move(worker->text);
                                 Result result;
                                 result.artifacts = worker->growing.derive(head, worker->textStart);
                                 result.changed = worker->growing.changed();
                                 worker->text = std::move(head.content);
                                 const qsizetype settled = worker->growing.settled();
                                 Q_ASSERT(settled >= worker->textStart);
                                 worker->text.remove(0, std::max<qsizetype>(0, settled - worker->textStart));
                                 // What settled keeps its room otherwise: a reply that came at once would keep it whole.
                                 if (worker->text.capacity() > 2 * worker->text.size() + 4096)
                                     worker->text.squeeze();
                                 worker->textStart = std::max(settled, worker->textStart);
                                 return result;
                             });
}

void StreamingReplyDerivation::stepEnded(Result result)
{
    m_running = false;
    // A result not taken yet still counts.
    result.changed = result.changed || !std::exchange(m_anyEnded, true) || (m_result && m_result->changed);
    m_result = std::move(result);
}

} // namespace tessary
