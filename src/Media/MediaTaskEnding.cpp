/*
 * Decides how a failed request ends by rethrowing its exception to read the type; the first rule
 * that matches wins. Proof that nothing was sent comes first and the deadline last, so a definite
 * answer is never hidden by an expired wait.
 */
#include "MediaTaskEnding.h"

#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "isDefiniteProviderRefusal.h"

namespace tessary {

namespace {

bool isRemoteFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MediaRemoteTaskError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A refusal for now: the request may be sent again later.
bool isRateLimit(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &error) {
        return error.errorCase() == ProviderError::Case::rateLimit;
    } catch (const ProviderTransportError &error) {
        return error.httpError() && error.httpError()->statusCode() == 429;
    } catch (...) {
        return false;
    }
}

} // namespace

MediaTaskEnding mediaTaskEnding(const std::exception_ptr &failure, bool freshSubmission, bool deadlinePassed)
{
    if (!failure)
        return {};
    if (freshSubmission && isUnsentRequestFailure(failure))
        return {MediaJobState::unsent, true};
    if (isRemoteFailure(failure))
        return {MediaJobState::failed, true};
    // On a fresh submission a 429 reply counts as a refusal and leaves the request unsent, while a
    // 403 leaves it failed. On a later look-up the same replies say nothing about the task, so it
    // stays unresolved.
    if (freshSubmission && isDefiniteProviderRefusal(failure))
        return {isRateLimit(failure) ? MediaJobState::unsent : MediaJobState::failed, true};
    if (deadlinePassed)
        return {std::nullopt, true};
    return {};
}

} // namespace tessary
