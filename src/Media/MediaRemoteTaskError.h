#pragma once

#include "GeneratedImage.h"
#include "ProviderError.h"
#include "ProviderID.h"
#include "TessaryError.h"

#include <QList>

#include <optional>

namespace tessary {

// A provider answered about a submitted task: it failed, part of it failed, or the provider
// has no task of that id at all.
class MediaRemoteTaskError : public TessaryError {
public:
    enum class Case {
        // The task failed: nothing more can come of it or be charged for it.
        failed,
        // Some of its images finished (and were paid for); the others failed.
        partlyFailed,
        // The provider does not know the task id: the task never reached it.
        unknownTask,
    };

    // What `provider` answered about the task; its sentences name the provider whether or not
    // it gave a reason.
    explicit MediaRemoteTaskError(ProviderID provider, Case c = Case::failed,
                                  std::optional<ProviderError> reason = std::nullopt)
        : m_provider(provider)
        , m_case(c)
        , m_reason(std::move(reason))
    {}

    // The finished images of a task whose other `failedCount` images failed.
    static MediaRemoteTaskError partlyFailed(ProviderID provider, QList<GeneratedImage> finished, int failedCount,
                                             std::optional<ProviderError> reason);

    ProviderID provider() const { return m_provider; }
    Case errorCase() const { return m_case; }
    // What the provider said, its text redacted; absent when it gave no reason.
    const std::optional<ProviderError> &reason() const { return m_reason; }
    const QList<GeneratedImage> &finishedImages() const { return m_finished; }
    int failedCount() const { return m_failedCount; }
    QString message() const override;

private:
    ProviderID m_provider;
    Case m_case;
    std::optional<ProviderError> m_reason;
    QList<GeneratedImage> m_finished;
    int m_failedCount = 0;
};

} // namespace tessary
