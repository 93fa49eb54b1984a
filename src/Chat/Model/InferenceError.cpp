/*
 * Gives each error case a readable text: a server error passes on its stored text, the others have
 * a fixed sentence.
 */
#include "InferenceError.h"

namespace tessary {

QString InferenceError::message() const
{
    switch (m_case) {
    case Case::server:
        return m_serverText;
    case Case::kelvoUnavailable:
        return QStringLiteral(
            "Kelvo is offline. Use Set Up Local Runtime, or Start Kelvo from the sidebar or the Tessary menu.");
    case Case::invalidResponse:
        return QStringLiteral("Kelvo returned a response the app could not read.");
    case Case::noModels:
        return QStringLiteral("No Ollama models are installed. Pull a model before starting a conversation.");
    }
    // Reached only by a value outside the cases above.
    return {};
}

} // namespace tessary
