// Feeds model-written text to what the chat derives from it before sending a turn: research
// cards (markdown images and links, detected links, grounding sources) and the pinned
// references block (links of a payload, canonical JSON, cut excerpts). Nothing may crash,
// deriving twice must give the same cards, deriving the text as it grows (in pieces the input's
// first byte sizes) must give at every step the cards of the text so far, and the block must stay
// within its budget.

#include "ArtifactDeriver.h"
#include "GrowingMessageDerivation.h"
#include "PinnedReference.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose a budget; the rest is the text.
    const qint64 budget = (qint64(data[0]) << 8 | data[1]) % 12000 - 500;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    ChatMessage message(ChatMessage::Role::assistant, text);
    message.thinking = text;
    message.grounding = GroundingMetadata(text.split(QLatin1Char('\n')), {{text, text.left(64), std::nullopt}});
    ToolResult result;
    result.toolCallID = text.left(16);
    result.name = text.left(8);
    result.content = text;
    message.toolResults = {result};
    const QList<ResearchArtifact> artifacts = ArtifactDeriver::deriveArtifacts(message);
    if (ArtifactDeriver::deriveArtifacts(message) != artifacts)
        std::abort();
    {
        ChatMessage growing = message;
        GrowingMessageDerivation derivation;
        const qsizetype piece = 1 + data[0] % 61;
        for (qsizetype end = 0; end < text.size() + piece; end += piece) {
            growing.content = text.left(end);
            if (derivation.derive(growing) != ArtifactDeriver::deriveArtifacts(growing))
                std::abort();
        }
    }
    (void)ArtifactDeriver::toolCategory(text);

    for (const QString &link : sourceURLs(text)) {
        if (!link.startsWith(QLatin1StringView("http")))
            std::abort();
    }
    const QString prefix = utf8Prefix(text, budget);
    if (prefix.toUtf8().size() > std::max<qint64>(budget, 0) || !text.startsWith(prefix))
        std::abort();

    ChatConversation conversation(QStringLiteral("fuzz"), {message}, Timestamp{1}, Timestamp{1});
    for (ResearchArtifact artifact : artifacts) {
        artifact.isPinned = true;
        conversation.artifacts.append(artifact);
    }
    ResearchArtifact payload;
    payload.sourceMessageID = message.id;
    payload.title = text;
    payload.toolCategory = text;
    payload.payload = canonicalPayloadText(text);
    payload.isPinned = true;
    conversation.artifacts.append(payload);
    ResearchPlanItem plan;
    plan.text = text;
    plan.isPinned = true;
    conversation.plans.append(plan);
    const auto block = pinnedReferencesPromptBlock(conversation, budget, 2000, QStringLiteral("\n[Excerpt truncated]"));
    if (block && block->toUtf8().size() > std::clamp<qint64>(budget, 0, maximumPinnedReferenceBudget))
        std::abort();
    return 0;
}
