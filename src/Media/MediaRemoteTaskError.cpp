/*
 * Builds the error for a task that failed in part and words every case. The finished images and
 * the failed count are set only by the factory, so an error made with the constructor alone
 * carries an empty list and zero. The message takes its counts from these two fields and, for a
 * full or partial failure, adds the provider's own text when there is one.
 */
#include "MediaRemoteTaskError.h"

namespace tessary {

MediaRemoteTaskError MediaRemoteTaskError::partlyFailed(ProviderID provider, QList<GeneratedImage> finished,
                                                        int failedCount, std::optional<ProviderError> reason)
{
    MediaRemoteTaskError error(provider, Case::partlyFailed, std::move(reason));
    error.m_finished = std::move(finished);
    error.m_failedCount = failedCount;
    return error;
}

QString MediaRemoteTaskError::message() const
{
    const QString provider = displayName(m_provider);
    const auto said = [&] {
        const std::optional<RedactedProviderMessage> &text = m_reason ? m_reason->providerText() : std::nullopt;
        if (!text || text->isEmpty())
            return QString();
        // The sentence goes on after the provider's text: its own full stop goes.
        QString said = text->description();
        // Each literal that follows starts with a full stop, so "Too busy.." becomes ": Too busy"
        // and the sentence ends with one.
        while (said.endsWith(u'.'))
            said.chop(1);
        return QStringLiteral(": ") + said;
    };
    switch (m_case) {
    case Case::failed:
        return provider + QStringLiteral(" reports that this task failed") + said()
               + QStringLiteral(". Its cloud slot has been released; another submission requires an explicit "
                                "generation action.");
    case Case::partlyFailed: {
        // One finished image and three failed ones give "3 of 4 images failed" and the singular
        // ending.
        const qsizetype total = m_finished.size() + m_failedCount;
        return QStringLiteral("%1 of %2 images failed at %3").arg(m_failedCount).arg(total).arg(provider) + said()
               + (m_finished.size() == 1
                      ? QStringLiteral(". The finished image was kept.")
                      : QStringLiteral(". The %1 finished images were kept.").arg(m_finished.size()));
    }
    case Case::unknownTask:
        return provider + QStringLiteral(" has no record of this task. Nothing is sent again for it.");
    }
    return {};
}

} // namespace tessary
