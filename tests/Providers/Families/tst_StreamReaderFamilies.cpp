/*
 * Puts each family's stream reader through the same four checks: joining split surrogates, ending
 * at the reply's end, framing faults and stopping between events. A FamilyReader hides the
 * reader's type behind two functions, and a Transcript pairs it with a reply in that family's wire
 * format, with two slots for text. The _data slots build their rows from transcripts(), so an
 * entry added there gets all four checks. A test fills the slots, feeds the bytes in as chunks and
 * compares the events, which are written as text such as "token:a" and "completed".
 */
#include "AnthropicStandIn.h"
#include "AnthropicStreamReader.h"
#include "CohereStandIn.h"
#include "CohereStreamReader.h"
#include "GeminiStandIn.h"
#include "GeminiStreamReader.h"
#include "OllamaChatStreamReader.h"
#include "OpenAIChatStreamReader.h"
#include "OpenAIStyleStreamReader.h"
#include "ReadNativeStream.h"
#include "StreamFraming.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// One family's reader, fresh for each read: the whole read, and a read stopped at its first
// event.
struct FamilyReader {
    // The views don't own their bytes, so the chunks have to stay alive until the call returns. A
    // temporary built inside the call's argument lives long enough.
    std::function<ReadOutcome(const QList<QByteArrayView> &chunks)> read;
    std::function<std::optional<QStringList>(QByteArrayView body)> stop;
};

// The caller names Reader and the other types are deduced. EndOfBody needs a default type besides
// its default argument, because a default argument takes no part in deduction. Both lambdas copy
// what they capture, so the result can outlive this call's arguments.
template <class Reader, class MakeReader, class EndOfBody = std::nullptr_t>
FamilyReader familyReader(MakeReader makeReader, EndOfBody endOfBody = nullptr)
{
    return {[=](const QList<QByteArrayView> &chunks) {
                // Made anew on each call: tests read several bodies through one transcript, and a
                // held surrogate half or a reached end must not carry over into the next read.
                Reader reader = makeReader();
                // Chosen at compile time, so that without an end-of-body step the branch below,
                // which would pass a nullptr as a callable, is never instantiated.
                if constexpr (std::is_same_v<EndOfBody, std::nullptr_t>)
                    return readStream(reader, chunks);
                else
                    return readStream<Reader>(
                        reader, chunks, [](const InferenceEvent &e) { return describe(e); }, endOfBody);
            },
            [=](QByteArrayView body) {
                Reader reader = makeReader();
                return eventsUntilStopped(reader, body);
            }};
}

// For readers that are built from one QString and need no step of their own at the end of the
// body.
template <class Reader>
FamilyReader nativeReader()
{
    return familyReader<Reader>([] { return Reader(QString()); });
}

// Gives readStream an end-of-body step that calls endOfBodyWithoutDone() on the reader. The event
// sink handed to that step goes unused.
FamilyReader openAIReader()
{
    return familyReader<OpenAIChatStreamReader>(
        [] { return OpenAIChatStreamReader(); },
        [](OpenAIChatStreamReader &reader, const NativeStreamReader::EventSink &) { reader.endOfBodyWithoutDone(); });
}

FamilyReader openAIStyleReader()
{
    return familyReader<OpenAIStyleStreamReader>([] { return OpenAIStyleStreamReader({}); });
}

// The text of a reply, its tokens joined.
QString tokens(const ReadOutcome &outcome)
{
    QString text;
    for (const QString &event : outcome.events) {
        // The prefix "token:" has six characters, so "token:a" and "token:b" give "ab". Other
        // events, such as "completed", add nothing.
        if (event.startsWith(u"token:"))
            text += event.mid(6);
    }
    return text;
}

// Each family's events with "<first>" and "<second>" as the texts of two pieces of a reply.
struct Transcript {
    FamilyReader reader;
    QByteArray body; // "%1" and "%2" stand for the two pieces, as escaped JSON text
    // False for a body of one JSON object per line, here Ollama Cloud's. framingFaults_data then
    // leaves out the "data: " prefix and the row for an oversized event.
    bool eventStream = true;
};

// Takes the body by value, so the transcript keeps its placeholders and can be filled again. "%1"
// is replaced first, which means that a first text containing "%2" would be changed as well.
QByteArray filled(QByteArray body, const char *first, const char *second)
{
    return body.replace("%1", first).replace("%2", second);
}

// Every family's reader with a reply whose two text pieces are "%1" and "%2".
QList<std::pair<const char *, Transcript>> transcripts()
{
    // Each entry puts the two pieces into separate events and closes with its format's own end,
    // such as [DONE], message_stop or a true 'done'. The tests need both: a stop has to fall
    // between the pieces, and the filled reply has to read as done.
    return {
        {"OpenAI",
         {openAIReader(), sse({"{'choices':[{'index':0,'delta':{'content':'%1'}}]}",
                               "{'choices':[{'index':0,'delta':{'content':'%2'}}]}", "[DONE]"})}},
        {"the OpenAI-style engine",
         {openAIStyleReader(),
          sse({"{'choices':[{'index':0,'delta':{'content':'%1'}}]}",
               "{'choices':[{'index':0,'delta':{'content':'%2'},'finish_reason':'stop'}]}", "[DONE]"})}},
        {"Cohere",
         {nativeReader<CohereStreamReader>(),
          cohereEvent("content-delta",
                      "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'%1'}}}}")
              + cohereEvent("content-delta",
                            "{'type':'content-delta','index':0,'delta':{'message':{'content':{'text':'%2'}}}}")
              + cohereEvent("message-end", "{'type':'message-end','delta':{'finish_reason':'COMPLETE'}}")}},
        {"Anthropic",
         {nativeReader<AnthropicStreamReader>(),
          anthropicEvent("content_block_delta",
                         "{'type':'content_block_delta','index':0,'delta':{'type':'text_delta','text':'%1'}}")
              + anthropicEvent("content_block_delta",
                               "{'type':'content_block_delta','index':0,'delta':{'type':'text_delta','text':'%2'}}")
              + anthropicEvent("message_stop", "{'type':'message_stop'}")}},
        {"Gemini",
         {nativeReader<GeminiStreamReader>(),
          geminiEvent("{'candidates':[{'content':{'parts':[{'text':'%1'}]}}]}")
              + geminiEvent("{'candidates':[{'content':{'parts':[{'text':'%2'}]},'finishReason':'STOP'}]}")}},
        {"Gemini's interaction events",
         {nativeReader<GeminiStreamReader>(), geminiEvent("{'event_type':'content.delta','delta':{'text':'%1'}}")
                                                  + geminiEvent("{'event_type':'content.delta','delta':{'text':'%2'}}")
                                                  + geminiEvent("{'event_type':'interaction.completed'}")}},
        {"Ollama Cloud",
         {nativeReader<OllamaChatStreamReader>(),
          j("{'message':{'content':'%1'},'done':false}\n{'message':{'content':'%2'},'done':true}\n"), false}},
    };
}

void addTranscriptColumn()
{
    QTest::addColumn<Transcript>("transcript");
    for (const auto &[name, transcript] : transcripts())
        QTest::newRow(name) << transcript;
}

} // namespace

Q_DECLARE_METATYPE(Transcript)

class tst_StreamReaderFamilies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitSurrogatesAreJoined_data() { addTranscriptColumn(); }

    // Servers that cut text by UTF-16 units split an emoji into two escapes of two events:
    // every reader joins them, and a half left alone becomes U+FFFD, however the body is cut.
    void splitSurrogatesAreJoined()
    {
        QFETCH(Transcript, transcript);
        // The doubled backslashes put the escapes themselves into the body. The halves make one
        // character: (0xD83D - 0xD800) × 0x400 + (0xDE00 - 0xDC00) + 0x10000 = 0x1F600.
        const QByteArray joined = filled(transcript.body, "a\\ud83d", "\\ude00b");
        const ReadOutcome outcome = transcript.reader.read({joined});
        QVERIFY2(outcome.done || outcome.events.endsWith(u"completed"_s), qPrintable(outcome.events.join(u'\n')));
        QCOMPARE(outcome.transportError, std::nullopt);
        QCOMPARE(tokens(outcome), u"a\U0001F600b"_s);
        // An empty string means that no way of cutting the body changed the outcome.
        QCOMPARE(firstDifferentCut(transcript.reader.read, joined), QString());

        const ReadOutcome lone = transcript.reader.read({filled(transcript.body, "a\\ud83d", "b")});
        QCOMPARE(tokens(lone), u"a\uFFFDb"_s);
        // Here the half closes the last piece, so no later text can complete it. It has to come
        // out before "completed", which stays the last event.
        const ReadOutcome heldAtTheEnd = transcript.reader.read({filled(transcript.body, "a", "b\\ud83d")});
        QCOMPARE(tokens(heldAtTheEnd), u"ab\uFFFD"_s);
        QVERIFY(heldAtTheEnd.events.endsWith(u"completed"_s));
    }

    void endsAtItsEndAndReadsNothingAfter_data() { addTranscriptColumn(); }

    // Nothing after the reply's end is read: not the rest of its chunk, not a later chunk.
    void endsAtItsEndAndReadsNothingAfter()
    {
        QFETCH(Transcript, transcript);
        const QByteArray reply = filled(transcript.body, "a", "b");
        const ReadOutcome alone = transcript.reader.read({reply});
        // Checked first, because the comparisons below would also hold for outcomes that are equal
        // but unfinished.
        QVERIFY(alone.done);
        // The junk first shares a chunk with the end, then comes in a chunk of its own. An equal
        // outcome shows that it added neither an event nor an error.
        QCOMPARE(transcript.reader.read({reply + "data: not json\n\n{]\n"}), alone);
        QCOMPARE(transcript.reader.read({reply, "data: {}\n\n{]\n"}), alone);
    }

    // Faults of the framing every reader shares: events delivered before one stay delivered,
    // and the reply never reads as complete.
    void framingFaults_data()
    {
        using Case = ProviderTransportError::Case;
        QTest::addColumn<Transcript>("transcript");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Case>("failure");
        // Five data lines of 220,000 bytes form one event of about 1,100,000 bytes, over the
        // 1,048,576 of 1 MiB. Each line, 220,006 bytes with its prefix, stays under 262,144, so
        // the line limit doesn't trip first. Four lines, about 880,000 bytes, would fit.
        QByteArray bigEvent;
        for (int i = 0; i < 5; ++i)
            bigEvent += "data: " + QByteArray(220'000, 'x') + "\n";
        for (const auto &[name, transcript] : transcripts()) {
            const QByteArray reply = filled(transcript.body, "a", "b");
            QTest::addRow("%s, an empty body", name) << transcript << QByteArray() << Case::malformedFrame;
            // Losing four bytes breaks the end mark itself: Ollama Cloud's last line then stops
            // within the word true.
            QTest::addRow("%s, cut inside its end", name) << transcript << reply.chopped(4) << Case::malformedFrame;
            // 262,145 is 256 × 1024 + 1, so the line is too long even without the prefix.
            QTest::addRow("%s, a line over 256 KiB", name)
                << transcript << (transcript.eventStream ? "data: " : "") + QByteArray(262'145, 'x') + "\n\n"
                << Case::lineTooLarge;
            if (transcript.eventStream)
                QTest::addRow("%s, an event over 1 MiB", name) << transcript << bigEvent + "\n"
                                                               << Case::responseTooLarge;
        }
    }

    void framingFaults()
    {
        QFETCH(Transcript, transcript);
        QFETCH(QByteArray, body);
        QFETCH(ProviderTransportError::Case, failure);
        const ReadOutcome outcome = transcript.reader.read({body});
        QCOMPARE(outcome.transportError, std::optional(failure));
        QVERIFY(!outcome.done);
        QVERIFY(!outcome.events.contains(u"completed"_s));
    }

    void stopsBetweenEvents_data() { addTranscriptColumn(); }

    // A stop between two events of one chunk takes effect before the second.
    void stopsBetweenEvents()
    {
        QFETCH(Transcript, transcript);
        // The chunk also holds the second piece and the end, yet the list may contain only the
        // first token.
        QCOMPARE(transcript.reader.stop(filled(transcript.body, "a", "b")), std::optional(QStringList{u"token:a"_s}));
    }
};

QTEST_GUILESS_MAIN(tst_StreamReaderFamilies)
#include "tst_StreamReaderFamilies.moc"
