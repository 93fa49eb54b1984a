#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"
#include "ChatMessage.h"
#include "ImageRejectionRecovery.h"
#include "LocalTextStopPending.h"
#include "ModelDescriptor.h"
#include "ModelID.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class ProviderRouter;

namespace ImageRejectionRecovery {

inline constexpr std::chrono::seconds writerTimeLimit{45};
inline constexpr qsizetype maximumReplyBytes = 65'536;
inline constexpr qsizetype maximumRevisedPromptCharacters = 4000;
inline constexpr int maximumRevisions = 2;

// The system message that asks for a compliant revision, and the refused prompt as the user
// message. The refusal's own text is never sent.
QList<ChatMessage> revisionRequest(const QString &refusedPrompt, const ModelDescriptor &model, int revision);

// The revised prompt from the writer's reply: exactly one JSON object whose "prompt" is a text
// that differs from the refused prompt once both are trimmed, at most 4,000 characters.
// Nothing for anything else (prose or code fences around the JSON included).
std::optional<QString> parseReply(const QString &reply, const QString &refusedPrompt);

// Asks `writer` for a revision of a refused prompt, within 45 seconds on `clock` (the
// continuous clock when absent). A local writer's stop is confirmed before this returns;
// an unconfirmed stop is thrown as LocalTextStopPending. Throws ImageRejectionRecoveryError
// when no usable revision came, CancelledError when cancelled, and the router's or the
// writer's error as they come.
QCoro::Task<QString> rewriteRejectedPrompt(std::shared_ptr<ProviderRouter> router, QString refusedPrompt,
                                           ModelDescriptor model, ModelID writer, int revision,
                                           CancellationToken cancellation, AsyncClock *clock = nullptr);

} // namespace ImageRejectionRecovery

// The stops of local writer models that their runtime did not confirm, kept so the user can
// retry them. Main thread only.
class ImageRejectionWriterStop final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const QHash<QUuid, LocalTextStopPending> &pending() const { return m_pending; }
    bool isRetrying() const { return m_isRetrying; }
    // Keeps an unconfirmed stop under a new id.
    void add(const LocalTextStopPending &stop);
    // Retries every stop kept when it starts, one after the other; a confirmed one leaves the
    // list, a failed one stays. Does nothing while a retry runs. Never throws.
    QCoro::Task<> stop();

Q_SIGNALS:
    void pendingChanged();
    void isRetryingChanged();

private:
    void setIsRetrying(bool value);

    QHash<QUuid, LocalTextStopPending> m_pending;
    bool m_isRetrying = false;
};

} // namespace tessary
