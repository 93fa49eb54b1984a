#pragma once

#include <QString>

#include <exception>

namespace tessary {

// Base of every error the app throws. `message()` is the user-facing text; it must never
// carry a secret, since views show it and logs may print it.
class TessaryError : public std::exception {
public:
    TessaryError() = default;
    virtual QString message() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// The text of any exception, for error fields: our own errors give their message, others a
// generic sentence (their what() may hold library internals).
QString errorMessage(const std::exception_ptr &error);

// Whether `error` holds an E (or an error derived from it).
template <class E>
bool holdsError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tessary
