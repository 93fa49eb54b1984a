/*
 * Turns the stored case of a failed tool call into one finished English sentence, placing the
 * stored text inside it for a disabled or unknown tool and after a fixed prefix for bad arguments.
 */
#include "ToolExecutionError.h"

namespace tessary {

QString ToolExecutionError::message() const
{
    // No `default` label, so a compiler that checks enum switches can point out a newly added case
    // that has no text here.
    switch (m_case) {
    case Case::disabled:
        return QStringLiteral("The %1 tool is disabled.").arg(m_text);
    case Case::unknown:
        return QStringLiteral("Unknown tool: %1.").arg(m_text);
    case Case::invalidArguments:
        return QStringLiteral("Invalid tool arguments: ") + m_text;
    case Case::insecureEndpoint:
        return QStringLiteral("Remote tools require an HTTPS endpoint.");
    case Case::hostNotFound:
        return QStringLiteral("The remote service's host could not be found. Check its address, or whether this "
                              "computer is offline.");
    case Case::authenticationFailed:
        return QStringLiteral("The gateway rejected the saved credential.");
    case Case::invalidResponse:
        return QStringLiteral("The remote tool returned an invalid response.");
    case Case::timedOut:
        return QStringLiteral("The tool timed out.");
    }
    // Not reached for a declared case, as each one returns above.
    return {};
}

} // namespace tessary
