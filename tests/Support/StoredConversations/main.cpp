// write-stored-conversations: conversations saved as the app saves them, for start-up
// measurements (tools/startup-time.py) and anything else that needs a returning user's data.
//
//   write-stored-conversations <count>
//
// Writes <count> conversations through the app's own conversation store into the data folder
// the app reads (XDG_DATA_HOME/Tessary/Chat), replacing what is there. The same count always
// gives the same texts: a mix of short exchanges and long ones, replies in markdown with
// lists, code and tables, some with a tool call and its result.
#include "ChatConversation.h"
#include "ChatConversationFileStore.h"
#include "LocalDataTrash.h"

#include <QCoreApplication>
#include <QRandomGenerator>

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool valid = arguments.size() == 2;
    const int count = valid ? arguments[1].toInt(&valid) : 0;
    if (!valid || count < 0) {
        std::fprintf(stderr, "usage: write-stored-conversations <count>\n");
        return 2;
    }
    try {
        ChatConversationFileStore store(ChatConversationFileStore::defaultRootDirectory(),
                                        LocalDataTrash{[](const QString &) {}});
        store.save(conversations(count));
        store.waitForPendingSaves();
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
