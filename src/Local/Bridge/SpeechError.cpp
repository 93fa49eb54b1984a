/*
 * Maps each speech failure case to the sentence shown to the user; most sentences also say what to
 * try next.
 */
#include "SpeechError.h"

namespace tessary {

QString SpeechError::message() const
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a newly added case that has no sentence yet.
    switch (m_case) {
    case Case::unavailable:
        return QStringLiteral("Local speech is offline. Start the bridge and speech runtime from Local Settings.");
    case Case::generationFailed:
        return QStringLiteral("Speech generation failed. Repair the speech runtime in Local Settings, then check that "
                              "espeak-ng and the chosen voice are installed on this computer.");
    case Case::timedOut:
        return QStringLiteral("The speech worker took too long and was stopped. Try a shorter passage.");
    case Case::invalidAudio:
        return QStringLiteral("Speech returned invalid, mismatched, or oversized WAV audio.");
    case Case::invalidOutput:
        return QStringLiteral("The bridge returned an unexpected speech output location.");
    case Case::invalidText:
        return QStringLiteral("Enter up to 20,000 characters of text to speak. Long passages are generated in short "
                              "clips.");
    case Case::stopUnconfirmed:
        return QStringLiteral("Speech could not confirm that its worker stopped. Retry Stop before generating again.");
    case Case::outdatedBridge:
        return QStringLiteral("The local bridge cannot confirm Speech cancellation. Update or restart it from Local "
                              "Settings before generating.");
    }
    // Reached only when m_case holds a value outside the enumerators; the message is then a null
    // string.
    return {};
}

} // namespace tessary
