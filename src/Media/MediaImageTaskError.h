#pragma once

#include "TessaryError.h"

namespace tessary {

// Why a cloud image request of a media job ended without its images, when neither the queue
// nor the provider is at fault. The queue file is fine, so these never stop dispatch.
class MediaImageTaskError : public TessaryError {
public:
    enum class Case {
        // The task was looked up for as long as allowed and has not finished; it is kept.
        pollingExpired,
        // The answer holds another number of images than the request asked for.
        imageCountMismatch,
    };

    explicit MediaImageTaskError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

private:
    Case m_case;
};

} // namespace tessary
