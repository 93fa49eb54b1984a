/*
 * Gives each reason for a refused reply the fixed sentence that the reader is shown.
 */
#include "StoryGenerationError.h"

namespace tessary {

QString StoryGenerationError::message() const
{
    switch (m_case) {
    case Case::emptyResponse:
        return QStringLiteral("The model returned no story scene.");
    case Case::malformedScene:
        return QStringLiteral("The model returned a scene that could not be read. Retry or choose another model.");
    case Case::responseTooLarge:
        return QStringLiteral("The generated scene exceeded the safe response limit.");
    case Case::invalidChoices:
        return QStringLiteral("The generated scene needs two to four usable choices, or an ending with no choices.");
    }
    // The switch has no default, so compilers can warn when a new case lacks a sentence; an
    // unlisted value yields an empty text.
    return {};
}

} // namespace tessary
