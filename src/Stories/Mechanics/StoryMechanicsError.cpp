/*
 * Creates the errors through named factories and words them: an invalid case shows the text it was
 * given, the other a fixed sentence while its stored text stays empty.
 */
#include "StoryMechanicsError.h"

namespace tessary {

StoryMechanicsError StoryMechanicsError::invalid(QString text)
{
    return StoryMechanicsError(Case::invalid, std::move(text));
}

StoryMechanicsError StoryMechanicsError::historicalBaselineUnavailable()
{
    return StoryMechanicsError(Case::historicalBaselineUnavailable, QString());
}

QString StoryMechanicsError::message() const
{
    switch (m_case) {
    case Case::invalid:
        return m_text;
    case Case::historicalBaselineUnavailable:
        return QStringLiteral("This older story does not record enough information to reconstruct that earlier "
                              "branch. Copy its current frontier instead.");
    }
    // Both cases return above; this gives the function a result past the switch.
    return m_text;
}

} // namespace tessary
