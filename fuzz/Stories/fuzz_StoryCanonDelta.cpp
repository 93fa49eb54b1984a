// Feeds arbitrary JSON, as a narrator's reply would carry it, to a story holding a small
// ledger as the new scene's change set. The set is refused with the document untouched byte
// for byte, or taken whole: the stored ledger then validates, is one revision later, holds
// every step of the set (checked against a plain replay for ASCII identifiers), and the scene
// keeps the set as received with the replaced ledger as its undo record.

#include "StoryCanonLedger.h"
#include "StoryDocument.h"
#include "StoryTurnUndo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;
using Ledger = StoryCanonLedger;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

JSONValue parsed(QByteArrayView text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text, true)), json::IntegerLiterals::exact);
}

const StoryDocument &fixture()
{
    static const StoryDocument document = [] {
        StoryDocument story;
        story.id = u"story-1"_s;
        story.title = u"The Lighthouse"_s;
        story.facts.title = story.title;
        story.facts.protagonist = u"You"_s;
        story.facts.goal = u"Find the keeper"_s;
        story.opening = u"A storm."_s;
        StoryScene scene;
        scene.narration = u"Waves."_s;
        story.scenes = {scene};
        story.extensions.insert(
            storyextensionkeys::canonLedger(),
            parsed("{\"version\":1,\"revision\":41,\"note\":\"kept\","
                   "\"entities\":{\"mara\":\"The keeper\",\"tom\":\"A sailor\",\"ship\":\"The Gull\"},"
                   "\"facts\":{\"storm\":\"It will not stop\"},"
                   "\"relationships\":{\"r\":{\"source\":\"mara\",\"target\":\"tom\",\"kind\":\"sister\",\"x\":1}},"
                   "\"cast\":{\"tom\":{\"goal\":\"Get home\",\"status\":\"Soaked\"}}}"));
        return story;
    }();
    return document;
}

bool isASCII(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

template <class V>
void replay(QMap<QString, V> &map, const QString &id, const std::optional<V> &payload)
{
    if (payload)
        map.insert(id, *payload);
    else
        map.remove(id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JSONValue value;
    try {
        value = parsed(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const json::JsonCodingError &) {
        return 0;
    }
    static const QByteArray fileBefore = json::encode(fixture(), json::prettySortedForm);
    static const Ledger ledgerBefore = fixture().canonLedger();

    StoryDocument document = fixture();
    StoryScene scene = document.scenes.constLast();
    scene.extensions.insert(storyextensionkeys::canonDelta(), value);
    StoryScene kept;
    try {
        kept = document.applyCanonDelta(scene);
    } catch (const TessaryError &) {
        check(json::encode(document, json::prettySortedForm) == fileBefore);
        return 0;
    }

    const Ledger after = document.canonLedger(); // validates; a throw here is a finding
    check(after.revision == ledgerBefore.revision + 1);
    check(kept.extensions.value(storyextensionkeys::canonDelta()) == value);
    check(kept.extensions.value(storyextensionkeys::canonUndo())
          == fixture().extensions.value(storyextensionkeys::canonLedger()));
    check(after.extensions == ledgerBefore.extensions);

    const auto delta = json::JsonCoding<Ledger::Delta>::read(value, StoryCodingPath());
    Ledger expected = ledgerBefore;
    bool comparable = true;
    for (const Ledger::Operation &operation : delta.operations) {
        comparable = comparable && isASCII(operation.id);
        switch (operation.kind) {
        case Ledger::Operation::Kind::entity:
            replay(expected.entities, operation.id, operation.value);
            break;
        case Ledger::Operation::Kind::fact:
            replay(expected.facts, operation.id, operation.value);
            break;
        case Ledger::Operation::Kind::relationship:
            replay(expected.relationships, operation.id, operation.relationship);
            break;
        case Ledger::Operation::Kind::cast:
            replay(expected.cast, operation.id, operation.cast);
            break;
        }
    }
    expected.revision = after.revision;
    if (comparable)
        check(after == expected);
    return 0;
}
