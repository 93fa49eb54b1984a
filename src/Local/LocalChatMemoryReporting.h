#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tessary {

// Offered by a local chat backend that can tell a model's memory requirement at the moment
// of a request, so the memory rule works with a current figure.
class LocalChatMemoryReporting {
public:
    virtual ~LocalChatMemoryReporting() = default;

    // The requirement in bytes of `model` (the model's own identifier); throws the backend's
    // error when it cannot be confirmed.
    virtual QCoro::Task<quint64> memoryRequirement(QString model) = 0;
};

} // namespace tessary
