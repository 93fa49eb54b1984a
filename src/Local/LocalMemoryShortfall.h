#pragma once

#include "TessaryError.h"

namespace tessary {

// The memory refusal the user may override with Load Anyway: under normal pressure, a known
// estimate that does not fit the budget.
class LocalMemoryShortfall : public TessaryError {
public:
    explicit LocalMemoryShortfall(QString message)
        : m_message(std::move(message))
    {}

    QString message() const override { return m_message; }

    friend bool operator==(const LocalMemoryShortfall &a, const LocalMemoryShortfall &b)
    {
        return a.m_message == b.m_message;
    }

private:
    QString m_message;
};

} // namespace tessary
