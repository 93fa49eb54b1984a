/*
 * Turns errors into text; what() keeps the UTF-8 bytes in the error object, so the pointer it
 * returns lives as long as the error and the bytes stay unchanged.
 */
#include "TessaryError.h"

namespace tessary {

const char *TessaryError::what() const noexcept
{
    try {
        if (m_what.isEmpty())
            m_what = message().toUtf8();
        return m_what.constData();
    } catch (...) {
        return "TessaryError";
    }
}

QString errorMessage(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // Rethrowing is the only standard way to learn the type of a captured exception.
        std::rethrow_exception(error);
    } catch (const TessaryError &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("The app ran out of memory.");
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace tessary
