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

// One family's reader, fresh for each read.
using FamilyReader = std::function<ReadOutcome(const QList<QByteArrayView> &chunks)>;

template <class Reader, class... Arguments>
FamilyReader nativeReader(Arguments... arguments)
{
    return [=](const QList<QByteArrayView> &chunks) {
        Reader reader(arguments...);
        return readStream(reader, chunks);
    };
}

FamilyReader openAIReader()
{
    return [](const QList<QByteArrayView> &chunks) {
        OpenAIChatStreamReader reader;
        return readStream<OpenAIChatStreamReader>(
            reader, chunks, [](const InferenceEvent &event) { return describe(event); },
            [](OpenAIChatStreamReader &r, const NativeStreamReader::EventSink &) { r.endOfBodyWithoutDone(); });
    };
}

FamilyReader openAIStyleReader()
{
    return [](const QList<QByteArrayView> &chunks) {
        OpenAIStyleStreamReader reader({});
        return readStream(reader, chunks);
    };
}

// The text of a reply, its tokens joined.
QString tokens(const ReadOutcome &outcome)
{
    QString text;
    for (const QString &event : outcome.events) {
        if (event.startsWith(u"token:"))
            text += event.mid(6);
    }
    return text;
}

// Each family's events with "<first>" and "<second>" as the texts of two pieces of a reply.
struct Transcript {
    FamilyReader read;
    QByteArray body; // "%1" and "%2" stand for the two pieces, as escaped JSON text
};

QByteArray filled(QByteArray body, const char *first, const char *second)
{
    return body.replace("%1", first).replace("%2", second);
}

} // namespace

Q_DECLARE_METATYPE(Transcript)

class tst_StreamReaderFamilies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitSurrogatesAreJoined_data()
    {
        QTest::addColumn<Transcript>("transcript");
        QTest::newRow("OpenAI") << Transcript{openAIReader(),
                                              sse({"{'choices':[{'index':0,'delta':{'content':'%1'}}]}",
                                                   "{'choices':[{'index':0,'delta':{'content':'%2'}}]}", "[DONE]"})};
        QTest::newRow("the OpenAI-style engine")
            << Transcript{openAIStyleReader(),
                          sse({"{'choices':[{'index':0,'delta':{'content':'%1'}}]}",
                               "{'choices':[{'index':0,'delta':{'content':'%2'},'finish_reason':'stop'}]}", "[DONE]"})};
        QTest::newRow("Cohere")
            << Transcript{nativeReader<CohereStreamReader>(),
                          cohereEvent("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{'content':"
                                                       "{'text':'%1'}}}}")
                              + cohereEvent("content-delta", "{'type':'content-delta','index':0,'delta':{'message':{"
                                                             "'content':{'text':'%2'}}}}")
                              + cohereEvent("message-end", "{'type':'message-end','delta':{'finish_reason':'COMPLETE'"
                                                           "}}")};
        QTest::newRow("Anthropic")
            << Transcript{nativeReader<AnthropicStreamReader>(),
                          anthropicEvent("content_block_delta", "{'type':'content_block_delta','index':0,'delta':{"
                                                                "'type':'text_delta','text':'%1'}}")
                              + anthropicEvent("content_block_delta", "{'type':'content_block_delta','index':0,"
                                                                      "'delta':{'type':'text_delta','text':'%2'}}")
                              + anthropicEvent("message_stop", "{'type':'message_stop'}")};
        QTest::newRow("Gemini")
            << Transcript{nativeReader<GeminiStreamReader>(),
                          geminiEvent("{'candidates':[{'content':{'parts':[{'text':'%1'}]}}]}")
                              + geminiEvent("{'candidates':[{'content':{'parts':[{'text':'%2'}]},'finishReason':"
                                            "'STOP'}]}")};
        QTest::newRow("Gemini's interaction events")
            << Transcript{nativeReader<GeminiStreamReader>(),
                          geminiEvent("{'event_type':'content.delta','delta':{'text':'%1'}}")
                              + geminiEvent("{'event_type':'content.delta','delta':{'text':'%2'}}")
                              + geminiEvent("{'event_type':'interaction.completed'}")};
        QTest::newRow("Ollama Cloud") << Transcript{nativeReader<OllamaChatStreamReader>(QString()),
                                                    j("{'message':{'content':'%1'},'done':false}\n{'message':{'"
                                                      "content':'%2'},'done':true}\n")};
    }

    // Servers that cut text by UTF-16 units split an emoji into two escapes of two events:
    // every reader joins them, and a half left alone becomes U+FFFD, however the body is cut.
    void splitSurrogatesAreJoined()
    {
        QFETCH(Transcript, transcript);
        const QByteArray joined = filled(transcript.body, "a\\ud83d", "\\ude00b");
        const ReadOutcome outcome = transcript.read({joined});
        QVERIFY2(outcome.done || outcome.events.endsWith(u"completed"_s), qPrintable(outcome.events.join(u'\n')));
        QCOMPARE(outcome.transportError, std::nullopt);
        QCOMPARE(tokens(outcome), u"a\U0001F600b"_s);
        QCOMPARE(firstDifferentCut(transcript.read, joined), QString());

        const ReadOutcome lone = transcript.read({filled(transcript.body, "a\\ud83d", "b")});
        QCOMPARE(tokens(lone), u"a\uFFFDb"_s);
        const ReadOutcome heldAtTheEnd = transcript.read({filled(transcript.body, "a", "b\\ud83d")});
        QCOMPARE(tokens(heldAtTheEnd), u"ab\uFFFD"_s);
        QVERIFY(heldAtTheEnd.events.endsWith(u"completed"_s));
    }
};

QTEST_GUILESS_MAIN(tst_StreamReaderFamilies)
#include "tst_StreamReaderFamilies.moc"
