// Encoding and decoding a 48 MiB conversation list, against QJsonDocument on the same data.
#include "ChatConversation.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// Adds whole conversations of 20 messages until the estimated size reaches `targetBytes`, so the
// list can overshoot by up to one conversation; a target of zero or less gives an empty list.
QList<ChatConversation> makeConversations(qsizetype targetBytes)
{
    // JSON must escape the quotes and the tab, and the emoji is a surrogate pair in the QString
    // but four bytes in UTF-8, so the text exercises more than plain ASCII copying.
    const QString paragraph =
        QStringLiteral("Here is a considered answer with **markdown**, a link to https://example.org/a/b?c=d, "
                       "some code `let x = 1;`, quotes \"like this\", a tab\tand accents: café, naïve, Größe. "
                       "Emoji too 🙂. ");
    QList<ChatConversation> conversations;
    qsizetype bytes = 0;
    int n = 0;
    while (bytes < targetBytes) {
        QList<ChatMessage> messages;
        for (int m = 0; m < 20; ++m) {
            // Lengths cycle from one to seven paragraphs: m = 6 gives seven, m = 7 starts again at
            // one.
            ChatMessage message(m % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                paragraph.repeated(1 + (m % 7)), QUuid::createUuid(), Timestamp{787654321.125 + m});
            if (m % 2) {
                message.modelName = QStringLiteral("GPT-5.4");
                message.providerID = ProviderID::openAI;
                message.modelID = ModelID(ProviderID::openAI, QStringLiteral("gpt-5.4"));
                message.usage = ChatUsage{120, 480, 600};
            }
            // An estimate: UTF-16 units of text plus a flat 400 for the other fields. It has to be
            // read before the message is moved from.
            bytes += message.content.size() + 400;
            messages.append(std::move(message));
        }
        conversations.append(ChatConversation(QStringLiteral("Conversation %1").arg(n++), std::move(messages),
                                              Timestamp{787654000.5}, Timestamp{787655000.75}));
    }
    return conversations;
}

const QList<ChatConversation> &conversations()
{
    // Built on the first call and then shared. The message ids are random, so a second build would
    // not give the same data.
    static const QList<ChatConversation> list = makeConversations(48LL * 1024 * 1024);
    return list;
}

const QByteArray &encoded()
{
    static const QByteArray bytes = json::encode(conversations());
    return bytes;
}

void BM_WriterEncode(benchmark::State &state)
{
    const auto &list = conversations();
    for (auto _ : state) {
        QByteArray bytes = json::encode(list, encoded().size());
        benchmark::DoNotOptimize(bytes.data());
    }
    // The benchmarks all count the size of `encoded()`, so their throughput figures compare
    // directly.
    state.SetBytesProcessed(state.iterations() * encoded().size());
}

void BM_QJsonDocumentToJson(benchmark::State &state)
{
    // The same document, built once outside the timing: only toJson is measured.
    const QJsonDocument document = QJsonDocument::fromJson(encoded());
    for (auto _ : state) {
        QByteArray bytes = document.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * encoded().size());
}

void BM_Decode(benchmark::State &state)
{
    // Taken before the loop, so building the list and encoding it stay outside the timing.
    const QByteArray &bytes = encoded();
    for (auto _ : state) {
        // Yields typed conversations, where QJsonDocument stops at a generic tree; freeing the
        // list at the end of each pass is timed too.
        auto list = json::decode<QList<ChatConversation>>(bytes);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_QJsonDocumentFromJson(benchmark::State &state)
{
    const QByteArray &bytes = encoded();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document.isArray());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(BM_WriterEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocumentToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocumentFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
