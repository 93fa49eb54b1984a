/*
 * Gives each broken turn limit its fixed sentence, chosen by the stored case alone.
 */
#include "ToolOrchestrationError.h"

namespace tessary {

QString ToolOrchestrationError::message() const
{
    switch (m_case) {
    case Case::tooManyCalls:
        return QStringLiteral("The model requested too many tools in one response.");
    case Case::transcriptTooLarge:
        return QStringLiteral("The tool conversation exceeded the request size limit.");
    case Case::deadlineExceeded:
        return QStringLiteral("The tool request exceeded the total time limit.");
    }
    // Only a value outside the enum gets here and yields a null string.
    return {};
}

} // namespace tessary
