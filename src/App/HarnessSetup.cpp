#include "HarnessSetup.h"

#include <QtGlobal>

namespace tessary {

bool HarnessSetup::isRunningUnderTests()
{
    // One answer for the whole run.
    static const bool harness = qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS");
    return harness;
}

HarnessSetup HarnessSetup::fromEnvironment()
{
    HarnessSetup setup;
    if (!isRunningUnderTests())
        return setup;
    const auto path = [](const char *name) -> std::optional<QString> {
        const QString value = qEnvironmentVariable(name);
        return value.isEmpty() ? std::nullopt : std::optional(value);
    };
    setup.conversationsFile = path("TESSARY_HARNESS_CONVERSATIONS");
    setup.onboardingCompleted = qEnvironmentVariable("TESSARY_HARNESS_ONBOARDING_COMPLETED") == QStringLiteral("1");
    setup.resourceFolder = path("TESSARY_HARNESS_RESOURCES");
    setup.chatModel = path("TESSARY_HARNESS_CHAT_MODEL");
    setup.chatMessage = path("TESSARY_HARNESS_CHAT_MESSAGE");
    return setup;
}

} // namespace tessary
