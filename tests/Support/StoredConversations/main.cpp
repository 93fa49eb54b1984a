// write-stored-conversations: conversations saved as the app saves them, for start-up
// measurements (tools/startup-time.py) and anything else that needs a returning user's data.
//
//   write-stored-conversations [--fields-left-out] <count> [<messages>]
//
// Writes <count> conversations through the app's own conversation store into the data folder
// the app reads (XDG_DATA_HOME/Tessary/Chat), replacing what is there. The same count always
// gives the same texts: a mix of short exchanges and long ones, replies in markdown with
// lists, code and tables, some with a tool call and its result, with the research cards the app
// derives from them. With <messages>, the newest conversation is a long chat of that many short
// messages instead, a link in some replies. With --fields-left-out, the file is then written again
// as another version or tool may write it: without the research cards the app derives, and
// every key that reading may find missing and that holds its default (an empty list, false) left
// out.
#include "ArtifactDeriver.h"
#include "ChatConversation.h"
#include "ChatConversationFileStore.h"
#include "LocalDataTrash.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

const QStringList subjects{u"a week in Lisbon"_s,      u"sourdough starters"_s, u"a Rust borrow error"_s,
                           u"the French Revolution"_s, u"a marathon plan"_s,    u"SQL window functions"_s,
                           u"a birthday speech"_s,     u"solar panels"_s,       u"Qt layouts"_s,
                           u"houseplants in winter"_s, u"a job interview"_s,    u"black holes"_s};

QString userText(QRandomGenerator &random, const QString &subject)
{
    static const QStringList asks{u"Can you help me with %1?"_s, u"Explain %1 as if I knew nothing about it."_s,
                                  u"What are the common mistakes with %1?"_s,
                                  u"Give me a short plan for %1, step by step."_s,
                                  u"Compare two approaches to %1 and tell me which you would pick."_s};
    return asks[int(random.bounded(asks.size()))].arg(subject);
}

QString replyText(QRandomGenerator &random, const QString &subject)
{
    QString text = u"Here is an overview of %1.\n\n"_s.arg(subject);
    const int sections = 1 + int(random.bounded(5));
    for (int section = 0; section < sections; ++section) {
        text += u"## Part %1\n\n"_s.arg(section + 1);
        text += u"A paragraph that explains one side of %1 in plain words, with *emphasis* where it "
                "matters, a `term` or two and a [link](https://example.com/%2) to read on. "_s.arg(subject)
                    .arg(section)
                    .repeated(1 + int(random.bounded(3)));
        text += u"\n\n"_s;
        switch (random.bounded(4)) {
        case 0:
            for (int item = 0; item < 3 + int(random.bounded(5)); ++item)
                text += u"- Point %1: what to keep in mind, and why it helps.\n"_s.arg(item + 1);
            break;
        case 1:
            text +=
                u"```python\ndef step(values):\n    total = 0\n    for value in values:\n        total += value * 2\n"
                "    return total\n```\n"_s;
            break;
        case 2:
            text += u"| Option | Cost | Effort |\n| --- | ---: | --- |\n"_s;
            for (int row = 0; row < 2 + int(random.bounded(4)); ++row)
                text += u"| Choice %1 | %2 | moderate |\n"_s.arg(row + 1).arg(10 * (row + 1));
            break;
        default:
            for (int item = 0; item < 3; ++item)
                text += u"%1. A numbered step that follows the one before.\n"_s.arg(item + 1);
        }
        text += u"\n"_s;
    }
    return text + u"Would you like me to go deeper into any part?"_s;
}

// The research cards the app keeps with a conversation it synced: every message's derived
// cards in order, a call's pending card given way to its result's.
void addDerivedArtifacts(ChatConversation &conversation)
{
    QList<ResearchArtifact> derived;
    QSet<QUuid> results;
    for (const ChatMessage &message : std::as_const(conversation.messages)) {
        for (const ResearchArtifact &artifact : ArtifactDeriver::deriveArtifacts(message)) {
            if (artifact.kind == ResearchArtifact::Kind::toolResult)
                results.insert(artifact.id);
            derived.append(artifact);
        }
    }
    for (const ChatMessage &message : std::as_const(conversation.messages)) {
        const QString prefix = message.id.toString(QUuid::WithoutBraces).toUpper() + u":tool-call:"_s;
        for (const ToolCall &call : message.toolCalls) {
            if (results.contains(ArtifactDeriver::stableID(u"tool-result:"_s + call.id))) {
                const QUuid card = ArtifactDeriver::stableID(prefix + call.id);
                derived.removeIf([&](const ResearchArtifact &artifact) { return artifact.id == card; });
            }
        }
    }
    conversation.isInspectorPresented = !derived.isEmpty();
    conversation.artifacts = std::move(derived);
}

// A chat of `count` short messages, a minute apart, ending at `end`.
ChatConversation longConversation(int count, double end)
{
    QList<ChatMessage> messages;
    messages.reserve(count);
    for (int index = 0; index < count; ++index) {
        const Timestamp at{end - 60.0 * (count - index)};
        if (index % 2 == 0) {
            messages.append(ChatMessage(ChatMessage::Role::user,
                                        u"And what about step %1, in a few words?"_s.arg(index / 2 + 1),
                                        QUuid::createUuid(), at));
            continue;
        }
        QString text = u"Step %1 is short: keep it *simple* and check the result before going on."_s.arg(index / 2 + 1);
        if (index % 20 == 1)
            text += u" More at [the notes](https://example.com/notes/%1)."_s.arg(index / 2 + 1);
        ChatMessage reply(ChatMessage::Role::assistant, text, QUuid::createUuid(), at);
        const ModelID model(ProviderID::openAI, u"gpt-4.1-mini"_s);
        reply.modelName = model.modelIdentifier();
        reply.providerID = model.providerID();
        reply.modelID = model;
        messages.append(std::move(reply));
    }
    return ChatConversation(u"A long chat of %1 messages"_s.arg(count), std::move(messages),
                            Timestamp{end - 60.0 * count}, Timestamp{end});
}

QList<ChatConversation> conversations(int count)
{
    QRandomGenerator random(50);
    // Newest first, a few hours apart, ending a day ago.
    const Timestamp newest = Timestamp::fromUnixSeconds(1'765'000'000);
    QList<ChatConversation> list;
    for (int index = 0; index < count; ++index) {
        const QString subject = subjects[index % subjects.size()];
        const double started = newest.secondsSinceReferenceDate - 3 * 3600.0 * index;
        // Mostly short exchanges, some long.
        const int turns = random.bounded(4) == 0 ? 6 + int(random.bounded(10)) : 1 + int(random.bounded(4));
        QList<ChatMessage> messages;
        double at = started;
        for (int turn = 0; turn < turns; ++turn) {
            messages.append(
                ChatMessage(ChatMessage::Role::user, userText(random, subject), QUuid::createUuid(), Timestamp{at}));
            at += 5;
            const ModelID model(turn % 3 == 0 ? ProviderID::anthropic : ProviderID::openAI,
                                turn % 3 == 0 ? u"claude-sonnet-4-5"_s : u"gpt-4.1-mini"_s);
            if (random.bounded(6) == 0) {
                ChatMessage call(ChatMessage::Role::assistant, QString(), QUuid::createUuid(), Timestamp{at});
                call.toolCalls.append(ToolCall{u"call_%1_%2"_s.arg(index).arg(turn), u"calculate"_s,
                                               u"{\"expression\":\"12*(3+4)\"}"_s, std::nullopt});
                call.modelName = model.modelIdentifier();
                call.providerID = model.providerID();
                call.modelID = model;
                messages.append(call);
                ChatMessage result(ChatMessage::Role::tool, QString(), QUuid::createUuid(), Timestamp{at + 1});
                result.toolResults.append(
                    ToolResult{QUuid::createUuid(), call.toolCalls.first().id, u"calculate"_s, u"84"_s, std::nullopt});
                messages.append(result);
            }
            ChatMessage reply(ChatMessage::Role::assistant, replyText(random, subject), QUuid::createUuid(),
                              Timestamp{at + 2});
            reply.modelName = model.modelIdentifier();
            reply.providerID = model.providerID();
            reply.modelID = model;
            messages.append(reply);
            at += 60;
        }
        ChatConversation conversation(u"About %1 (%2)"_s.arg(subject).arg(index + 1), std::move(messages),
                                      Timestamp{started}, Timestamp{at});
        list.append(std::move(conversation));
    }
    return list;
}

// The keys reading takes as their defaults when missing, as they stand in the app's own form.
// A quote in a string is always escaped, so ',"' starts a key and never a string's text.
bool leaveOutDefaultFields(const QString &manifest)
{
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    file.close();
    for (const char *field :
         {",\"attachments\":[]", ",\"toolCalls\":[]", ",\"toolResults\":[]", ",\"suggestions\":[]",
          ",\"providerTurnStates\":[]", ",\"artifacts\":[]", ",\"plans\":[]", ",\"isInspectorPresented\":false",
          ",\"expandedClusterIDs\":[]", ",\"hasCustomTitle\":false"})
        text.replace(field, "");
    QSaveFile out(manifest);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool fieldsLeftOut = arguments.removeAll(u"--fields-left-out"_s) > 0;
    bool valid = arguments.size() == 2 || arguments.size() == 3;
    const int count = valid ? arguments[1].toInt(&valid) : 0;
    bool validMessages = true;
    const int messages = arguments.size() == 3 ? arguments[2].toInt(&validMessages) : 0;
    if (!valid || !validMessages || count < 0 || messages < 0 || (messages > 0 && count < 1)) {
        std::fprintf(stderr, "usage: write-stored-conversations [--fields-left-out] <count> [<messages>]\n");
        return 2;
    }
    try {
        ChatConversationFileStore store(ChatConversationFileStore::defaultRootDirectory(),
                                        LocalDataTrash{[](const QString &) {}});
        QList<ChatConversation> list = conversations(count);
        if (messages > 0)
            list.first() = longConversation(messages, list.first().updatedAt.secondsSinceReferenceDate + 3600);
        // Another version or tool keeps no research cards: the app derives them.
        for (ChatConversation &conversation : list) {
            if (!fieldsLeftOut)
                addDerivedArtifacts(conversation);
        }
        store.save(list);
        list.clear();
        store.waitForPendingSaves();
        if (fieldsLeftOut && !leaveOutDefaultFields(store.manifestPath())) {
            std::fprintf(stderr, "write-stored-conversations: could not rewrite the manifest\n");
            return 1;
        }
        // What the app will read: the store's own load, whole.
        const qsizetype loaded = store.load().size();
        if (loaded != count) {
            std::fprintf(stderr, "write-stored-conversations: %lld of %d read back\n", static_cast<long long>(loaded),
                         count);
            return 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "write-stored-conversations: %s\n", error.what());
        return 1;
    }
    return 0;
}
