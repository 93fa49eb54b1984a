/*
 * Builds the message from three sentences, the middle one chosen by whether admission is still
 * held; the retry action plays no part in it.
 */
#include "LocalTextStopPending.h"

namespace tessary {

QString LocalTextStopPending::message() const
{
    QString text = QStringLiteral("Text generation has not confirmed owned cleanup. ");
    text += m_holdsAdmission ? QStringLiteral("Admission remains held. ")
                             : QStringLiteral("The owned request is still stopping. ");
    text += QStringLiteral("Choose Retry Stop; if the bridge is unavailable, restore the same bridge before retrying.");
    return text;
}

} // namespace tessary
