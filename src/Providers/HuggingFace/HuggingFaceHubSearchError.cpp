/*
 * Maps each search failure to the sentence shown to the user.
 */
#include "HuggingFaceHubSearchError.h"

namespace tessary {

QString HuggingFaceHubSearchError::message() const
{
    switch (m_case) {
    case Case::queryTooLong:
        return QStringLiteral("Keep the Hugging Face search under 100 characters.");
    case Case::malformedResponse:
        return QStringLiteral("Hugging Face returned model results that could not be read.");
    }
    // Reached just for a value outside the enumerators.
    return {};
}

} // namespace tessary
