#pragma once

#include "TessaryError.h"

#include <QHashFunctions>

namespace tessary {

// Why the move of an item to the Trash was refused.
class LocalDataTrashError : public TessaryError {
public:
    enum class Case { symbolicLink, unreachable, unavailableInTests };

    explicit LocalDataTrashError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const LocalDataTrashError &a, const LocalDataTrashError &b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(const LocalDataTrashError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.errorCase()), seed);
}

} // namespace tessary
