#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tessary {

// Frees memory held by idle local models before a load is refused for lack of it. The Ollama
// reclaimer (through the local bridge) is the implementation the app uses.
class IdleModelReclaiming {
public:
    using Duration = std::chrono::nanoseconds;

    struct Result {
        // Names the bridge released, sorted ascending.
        QStringList released;
        // Names left loaded because another app uses them, sorted ascending.
        QStringList busy;

        friend bool operator==(const Result &, const Result &) = default;
    };

    virtual ~IdleModelReclaiming() = default;

    // Asks for every idle local model but `keep` (a model's own identifier) to be released.
    // Absent when the request failed in any way; never throws.
    virtual QCoro::Task<std::optional<Result>> reclaimIdleModels(std::optional<QString> keep) = 0;

    // How long a caller waits for released memory to show, and how often it reads memory
    // meanwhile.
    virtual Duration memoryWait() const = 0;
    virtual Duration interval() const = 0;
};

} // namespace tessary
