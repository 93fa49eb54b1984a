#pragma once

#include "TessaryError.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace tessary {

// A text stop the local runtime has not confirmed yet. Consumers keep it, show its message
// and offer Retry Stop, which awaits `retry`.
class LocalTextStopPending : public TessaryError {
public:
    using RetryAction = std::function<QCoro::Task<>()>;

    LocalTextStopPending(RetryAction retry, bool holdsAdmission)
        : m_retry(std::move(retry))
        , m_holdsAdmission(holdsAdmission)
    {}

    const RetryAction &retry() const { return m_retry; }
    bool holdsAdmission() const { return m_holdsAdmission; }
    QString message() const override;

private:
    RetryAction m_retry;
    bool m_holdsAdmission;
};

} // namespace tessary
