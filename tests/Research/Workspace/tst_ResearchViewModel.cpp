#include "ChatSessionTestSupport.h"

#include "ArtifactDeriver.h"
#include "ResearchViewModel.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Kind = ResearchArtifact::Kind;

namespace {

ToolCall call(const QString &id, const QString &name)
{
    ToolCall c;
    c.id = id;
    c.name = name;
    c.arguments = u"{\"query\":\"x\"}"_s;
    return c;
}

ChatMessage assistantCalling(const ToolCall &toolCall, const QString &content = QString())
{
    ChatMessage m(ChatMessage::Role::assistant, content);
    m.toolCalls = {toolCall};
    return m;
}

ChatMessage toolAnswer(const ToolCall &toolCall, const QString &content)
{
    ChatMessage m(ChatMessage::Role::tool, content);
    ToolResult result;
    result.toolCallID = toolCall.id;
    result.name = toolCall.name;
    result.content = content;
    m.toolResults = {result};
    return m;
}

QUuid resultID(const ToolCall &toolCall)
{
    return ArtifactDeriver::stableID(u"tool-result:"_s + toolCall.id);
}

// A research view model over a chat with one active conversation.
struct ViewModelFixture {
    Harness h;
    ChatViewModel &chat = h.make();
    ResearchViewModel research{&chat};

    ViewModelFixture() { chat.createConversation(); }

    QUuid id() const { return *chat.activeConversationID(); }
    const ChatConversation &active() const { return h.active(); }
    int saves() const { return h.store->saveCount(); }

    // Changes the conversation without saving, as the chat session does while it streams.
    void change(const ChatViewModel::ConversationChange &f) { chat.updateConversation(id(), false, f); }
    void addMessages(const QList<ChatMessage> &messages)
    {
        change([&](ChatConversation &c) { c.messages.append(messages); });
    }
    // A sync, and the steps of a streaming reply's derivation it started, merged.
    bool syncAndSettle()
    {
        research.syncArtifacts();
        return QTest::qWaitFor([this] { return !research.isDerivingInBackground(); });
    }
    const ResearchArtifact *artifact(const QUuid &artifactID) const
    {
        for (const ResearchArtifact &a : active().artifacts) {
            if (a.id == artifactID)
                return &a;
        }
        return nullptr;
    }
};

} // namespace

class tst_ResearchViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void syncWritesOnlyWhatChanged()
    {
        ViewModelFixture f;
        const int before = f.saves();
        f.research.syncArtifacts();
        QCOMPARE(f.saves(), before);

        f.addMessages({ChatMessage(ChatMessage::Role::assistant, u"See https://a.test/x"_s)});
        QVERIFY(!f.active().isInspectorPresented);
        f.research.syncArtifacts();
        QCOMPARE(f.saves(), before + 1);
        QCOMPARE(f.active().artifacts.size(), 1);
        QVERIFY(f.active().isInspectorPresented);
        QVERIFY(!f.h.store->stored().isEmpty());
        const QList<ChatConversation> &stored = f.h.store->stored();
        const auto saved =
            std::find_if(stored.cbegin(), stored.cend(), [&f](const ChatConversation &c) { return c.id == f.id(); });
        QVERIFY(saved != stored.cend());
        QCOMPARE(saved->artifacts, f.active().artifacts);

        f.research.syncArtifacts();
        QCOMPARE(f.saves(), before + 1);
    }

    // A stored conversation without its cards (another version's or tool's store) has them
    // derived when it is shown, and saved with the next change, not on their own: a start over
    // an unchanged store writes nothing.
    void cardsDerivedFromWhatWasStoredWaitForAChange()
    {
        Harness h;
        h.store->save(
            {ChatConversation(u"Stored"_s, {ChatMessage(ChatMessage::Role::assistant, u"See https://a.test/x"_s)},
                              Timestamp{1}, Timestamp{2})});
        ChatViewModel &chat = h.make();
        ResearchViewModel research{&chat};
        const int saves = h.store->saveCount();
        research.syncArtifacts();
        QVERIFY(QTest::qWaitFor([&research] { return !research.isDerivingInBackground(); }));
        QCOMPARE(h.active().artifacts.size(), 1);
        QCOMPARE(h.store->saveCount(), saves);
        QVERIFY(chat.renameConversation(h.active().id, u"Renamed"_s));
        QCOMPARE(h.store->saveCount(), saves + 1);
        QCOMPARE(h.store->stored().first().artifacts, h.active().artifacts);
    }

    // A long conversation derives every message, and a second sync reuses what it derived.
    void longConversationsSyncWhole()
    {
        ViewModelFixture f;
        QList<ChatMessage> messages;
        QList<ToolCall> calls;
        for (int i = 0; i < 400; ++i) {
            calls.append(call(u"call_%1"_s.arg(i), u"web_search"_s));
            messages.append(assistantCalling(calls.last()));
            messages.append(toolAnswer(calls.last(), u"answer %1"_s.arg(i)));
        }
        f.addMessages(messages);
        f.research.syncArtifacts();
        QCOMPARE(f.active().artifacts.size(), 400);
        for (const ToolCall &c : std::as_const(calls))
            QVERIFY(f.artifact(resultID(c)));
        const int saves = f.saves();
        f.addMessages({ChatMessage(ChatMessage::Role::assistant, u"See https://a.test/x"_s)});
        f.research.syncArtifacts();
        QCOMPARE(f.active().artifacts.size(), 401);
        QCOMPARE(f.saves(), saves + 1);
    }

    // What the user did to a card survives a sync, even when the message now derives another
    // title or payload under the same id; only new, undismissed cards open the inspector.
    void keepsPinsAndDismissalsAndRaisesTheInspectorOnlyForNewCards()
    {
        ViewModelFixture f;
        ChatMessage message(ChatMessage::Role::assistant, u"[One](https://a.test/1) [Two](https://a.test/2)"_s);
        f.addMessages({message});
        f.research.syncArtifacts();
        QCOMPARE(f.research.visibleArtifacts().size(), 2);
        const ResearchArtifact first = f.active().artifacts[0];
        const ResearchArtifact second = f.active().artifacts[1];
        f.research.togglePin(first);
        f.research.dismiss(second);
        f.research.setInspectorPresented(false);
        QCOMPARE(f.research.visibleArtifacts(), QList<ResearchArtifact>{f.active().artifacts[0]});

        f.change([&](ChatConversation &c) {
            c.messages[0].content = u"[Renamed](https://a.test/1) [Two](https://a.test/2)"_s;
        });
        f.research.syncArtifacts();
        QCOMPARE(f.artifact(first.id)->title, u"Renamed"_s);
        QVERIFY(f.artifact(first.id)->isPinned);
        QVERIFY(f.artifact(second.id)->isDismissed);
        QVERIFY(!f.active().isInspectorPresented);

        // A new card that is dismissed already (none is) would not count; a new one does.
        f.change([&](ChatConversation &c) { c.messages[0].content += u" https://b.test"_s; });
        f.research.syncArtifacts();
        QVERIFY(f.active().isInspectorPresented);

        // The message goes: its cards go with it.
        f.change([](ChatConversation &c) { c.messages.clear(); });
        f.research.syncArtifacts();
        QVERIFY(f.active().artifacts.isEmpty());
    }

    void toolRunsThatEndedOrWereCutShort()
    {
        ViewModelFixture f;
        const ToolCall answered = call(u"call_a"_s, u"web_search"_s);
        const ToolCall interrupted = call(u"call_b"_s, u"weather"_s);
        const ToolCall pending = call(u"call_c"_s, u"calculate"_s);
        const ToolCall forgotten = call(u"call_gone"_s, u"weather"_s);
        f.addMessages({assistantCalling(answered), toolAnswer(answered, u"{}"_s), assistantCalling(interrupted),
                       assistantCalling(pending)});
        auto running = [&](const ToolCall &c, ResearchArtifact::Provenance provenance) {
            ResearchArtifact a;
            a.id = resultID(c);
            a.kind = Kind::toolResult;
            a.sourceMessageID = QUuid::createUuid();
            a.title = c.name;
            a.payload = c.arguments;
            a.status = ArtifactStatus::running;
            a.provenance = provenance;
            return a;
        };
        ResearchArtifact custom;
        custom.title = u"My note"_s;
        custom.kind = Kind::observation;
        f.change([&](ChatConversation &c) {
            c.artifacts = {custom, running(interrupted, ResearchArtifact::Provenance::derived),
                           running(forgotten, ResearchArtifact::Provenance::derived)};
        });
        f.research.syncArtifacts();

        QStringList kinds;
        for (const ResearchArtifact &a : f.active().artifacts)
            kinds.append(rawValue(a.kind) + u':' + a.title + u':' + rawValue(a.status));
        // The answered call's card gave way to its result, and so did the interrupted one's,
        // whose run is kept after the derived cards and marked; the run whose call is in no message is gone; the
        // custom card comes last.
        QCOMPARE(kinds, (QStringList{u"toolResult:web_search:completed"_s, u"toolCall:calculate:pending"_s,
                                     u"toolResult:weather:cancelled"_s, u"observation:My note:completed"_s}));
        QCOMPARE(f.artifact(resultID(interrupted))->payload, ResearchViewModel::interruptedPayload());
    }

    // While the turn that runs a tool is still under way, its running card stays running.
    void aRunningTurnKeepsItsRunningCard()
    {
        ViewModelFixture f;
        f.h.sendAndWaitForStream(u"Hello"_s);
        QVERIFY(f.chat.isGenerating());
        const ToolCall working = call(u"call_w"_s, u"weather"_s);
        f.addMessages({assistantCalling(working)});
        ResearchArtifact card;
        card.id = resultID(working);
        card.kind = Kind::toolResult;
        card.title = u"weather"_s;
        card.status = ArtifactStatus::running;
        card.provenance = ResearchArtifact::Provenance::derived;
        f.change([&](ChatConversation &c) { c.artifacts = {card}; });
        f.research.syncArtifacts();
        QCOMPARE(f.artifact(card.id)->status, ArtifactStatus::running);
        f.h.backend->calls.last().finish();
        QVERIFY(f.h.waitUntilIdle());
    }

    // A reply synced while it streams derives its cards as it grows, and the sync holds no copy
    // of its text: the next token still grows it in place while there is room. Its cards are
    // saved when the turn ends, not while the text streams.
    void aStreamingReplyIsSyncedWithoutACopy()
    {
        ViewModelFixture f;
        StreamCall &call = f.h.sendAndWaitForStream(u"Hello"_s);
        // Two tokens: the reply's text streams in place from its second on.
        QString sent = u"See https://a.test/x "_s + QString(300, u'a');
        call.push(InferenceEvent::token(sent.first(10)));
        call.push(InferenceEvent::token(sent.sliced(10)));
        QTRY_COMPARE(f.active().messages.last().content, sent);
        const int saves = f.saves();
        QVERIFY(f.syncAndSettle());
        QCOMPARE(f.active().artifacts.size(), 1);
        QCOMPARE(f.saves(), saves);
        int inPlace = 0;
        streamTokensCountingInPlace(
            call, sent, [&f]() -> const QString & { return f.active().messages.last().content; },
            [&f] { QVERIFY(f.syncAndSettle()); }, inPlace);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(inPlace > 20);
        QCOMPARE(f.active().artifacts.size(), 1);

        // A link that streams in later is derived by the next sync, and again once the reply ends.
        call.push(InferenceEvent::token(u" and https://b.test/y "_s));
        QTRY_VERIFY(f.active().messages.last().content.endsWith(u"b.test/y "_s));
        QVERIFY(f.syncAndSettle());
        QCOMPARE(f.active().artifacts.size(), 2);
        QCOMPARE(f.saves(), saves);
        call.finish();
        QVERIFY(f.h.waitUntilIdle());
        QVERIFY(f.syncAndSettle());
        QCOMPARE(f.active().artifacts.size(), 2);
        QCOMPARE(f.active().artifacts.last().payload, u"https://b.test/y"_s);
        const QList<ChatConversation> &stored = f.h.store->stored();
        const auto saved =
            std::find_if(stored.cbegin(), stored.cend(), [&f](const ChatConversation &c) { return c.id == f.id(); });
        QVERIFY(saved != stored.cend());
        QCOMPARE(saved->artifacts, f.active().artifacts);
    }

    // A reply synced after every token of a few characters ends with the cards, in order, that
    // the same reply gives derived at once, however its derivation's steps fell; the research
    // is not told of a token, only of cards.
    void aStreamedReplyEndsWithTheCardsOfTheWholeReply_data()
    {
        QTest::addColumn<bool>("settleEachSync");
        QTest::newRow("each sync's step merged before the next token") << true;
        // Syncs that come while a step runs ask for the next one after it.
        QTest::newRow("syncs while a step runs") << false;
    }
    void aStreamedReplyEndsWithTheCardsOfTheWholeReply()
    {
        QFETCH(bool, settleEachSync);
        ViewModelFixture f;
        int told = 0;
        connect(&f.research, &ResearchViewModel::changed, this, [&told] { ++told; });
        StreamCall &call = f.h.sendAndWaitForStream(u"Hello"_s);
        QString reply;
        for (int i = 0; i < 30; ++i)
            reply += u"Step %1 [doc](https://a.test/%2) and\nhttps://b.test/%3 ![i](https://c.test/%4.png)\n"_s.arg(i)
                         .arg(i % 4)
                         .arg(i % 3)
                         .arg(i % 2);
        reply += u"[open at the end](https://d.test/"_s;
        QString sent;
        int toldOfTokens = 0;
        for (qsizetype at = 0; at < reply.size(); at += 3) {
            const QString token = reply.sliced(at, std::min<qsizetype>(3, reply.size() - at));
            const int before = told;
            call.push(InferenceEvent::token(token));
            sent += token;
            QTRY_COMPARE(f.active().messages.last().content, sent);
            toldOfTokens += told - before;
            if (settleEachSync)
                QVERIFY(f.syncAndSettle());
            else
                f.research.syncArtifacts();
        }
        call.finish();
        QVERIFY(f.h.waitUntilIdle());
        QVERIFY(f.syncAndSettle());
        const ChatMessage finished = f.active().messages.last();
        QCOMPARE(finished.content, reply);
        QCOMPARE(f.active().artifacts, ArtifactDeriver::deriveArtifacts(finished));
        QVERIFY(f.active().artifacts.size() > 5);
        if (settleEachSync)
            QCOMPARE(toldOfTokens, 0);
        QVERIFY(told > 0);

        // A fresh research workspace over the finished conversation agrees.
        ViewModelFixture fresh;
        fresh.addMessages(f.active().messages);
        fresh.research.syncArtifacts();
        QCOMPARE(fresh.active().artifacts, f.active().artifacts);
    }

    // A long conversation met for the first time, or its earlier messages coming in after its
    // last ones were shown, is derived on a pool thread: until that is done its stored cards
    // stand, then the merge gives what a sync of it all at once gives, messages changed
    // meanwhile included.
    void aLongConversationIsFirstDerivedApart_data()
    {
        QTest::addColumn<bool>("lastOnesFirst");
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("met first") << false << true;
        QTest::newRow("its last messages shown first") << true << true;
        QTest::newRow("its last messages shown first, unchanged meanwhile") << true << false;
    }

    void aLongConversationIsFirstDerivedApart()
    {
        QFETCH(bool, lastOnesFirst);
        QFETCH(bool, changedMeanwhile);
        QList<ChatMessage> messages;
        for (qsizetype i = 0; i <= ResearchViewModel::backgroundDerivationMessages + 10; ++i)
            messages.append(ChatMessage(ChatMessage::Role::assistant, u"Reply %1 at https://a.test/%1"_s.arg(i)));
        ViewModelFixture f;
        if (lastOnesFirst) {
            f.addMessages(messages.sliced(messages.size() - 10));
            f.research.syncArtifacts();
            QVERIFY(!f.research.isDerivingInBackground());
            QCOMPARE(f.active().artifacts.size(), 10);
            f.change([&](ChatConversation &c) { c.messages = messages; });
        } else {
            f.addMessages(messages);
        }
        f.research.syncArtifacts();
        QVERIFY(f.research.isDerivingInBackground());
        QCOMPARE(f.active().artifacts.size(), lastOnesFirst ? 10 : 0);
        // A message added while the pool derives is derived by the merge's sync.
        if (changedMeanwhile)
            f.addMessages({ChatMessage(ChatMessage::Role::assistant, u"Late https://late.test/"_s)});
        QTRY_VERIFY(!f.research.isDerivingInBackground());
        QList<ResearchArtifact> expected;
        for (const ChatMessage &message : f.active().messages)
            expected += ArtifactDeriver::deriveArtifacts(message);
        QCOMPARE(f.active().artifacts, expected);
    }

    // A custom link stored under the ordinal key of the same message becomes the derived card
    // and keeps what the user did to it.
    void legacyLinksBecomeDerived()
    {
        ViewModelFixture f;
        ChatMessage message(ChatMessage::Role::assistant, u"Read [this](https://A.test/page)"_s);
        f.addMessages({message});
        ResearchArtifact legacy;
        legacy.kind = Kind::link;
        legacy.sourceMessageID = message.id;
        legacy.payload = u"https://a.test/page"_s;
        legacy.id = ArtifactDeriver::stableID(message.id.toString(QUuid::WithoutBraces).toUpper()
                                              + u":link:0:https://a.test/page"_s);
        legacy.isPinned = true;
        legacy.status = ArtifactStatus::failed;
        ResearchArtifact unrelated = legacy;
        unrelated.id = QUuid::createUuid();
        f.change([&](ChatConversation &c) { c.artifacts = {legacy, unrelated}; });
        f.research.syncArtifacts();

        QCOMPARE(f.active().artifacts.size(), 2);
        const ResearchArtifact &merged = f.active().artifacts[0];
        QCOMPARE(merged.provenance, ResearchArtifact::Provenance::derived);
        QCOMPARE(merged.title, u"this"_s);
        QVERIFY(merged.isPinned);
        QCOMPARE(merged.status, ArtifactStatus::failed);
        QCOMPARE(f.active().artifacts[1].id, unrelated.id);
        QVERIFY(!f.active().isInspectorPresented);
    }

    void planSteps()
    {
        ViewModelFixture f;
        const int before = f.saves();
        f.research.addPlanItem(u" \n\t "_s);
        QCOMPARE(f.saves(), before);
        QVERIFY(f.active().plans.isEmpty());

        f.research.addPlanItem(u"  Compare sources\n"_s);
        f.research.addPlanItem(u"Second"_s);
        QCOMPARE(f.active().plans.size(), 2);
        QCOMPARE(f.active().plans[0].text, u"Compare sources"_s);
        const ResearchPlanItem step = f.active().plans[0];

        f.research.renamePlanItem(step, u"   "_s);
        QCOMPARE(f.active().plans[0].text, u"Compare sources"_s);
        f.research.renamePlanItem(step, u" Check dates "_s);
        f.research.updatePlanItem(step, [](ResearchPlanItem &p) { p.isPinned = !p.isPinned; });
        QCOMPARE(f.active().plans[0].text, u"Check dates"_s);
        QVERIFY(f.active().plans[0].isPinned);
        f.research.deletePlanItem(step);
        QCOMPARE(f.active().plans.size(), 1);
        QCOMPARE(f.active().plans[0].text, u"Second"_s);

        // A target that is not there still stamps and saves.
        const int saves = f.saves();
        const Timestamp stamped = f.active().updatedAt;
        ResearchArtifact missing;
        f.research.dismiss(missing);
        QCOMPARE(f.saves(), saves + 1);
        QVERIFY(f.active().updatedAt >= stamped);

        f.research.setClusterExpanded(u"a:b"_s, true);
        QVERIFY(f.active().expandedClusterIDs.contains(u"a:b"_s));
        f.research.setClusterExpanded(u"a:b"_s, false);
        QVERIFY(f.active().expandedClusterIDs.isEmpty());
    }
};

QTEST_MAIN(tst_ResearchViewModel)
#include "tst_ResearchViewModel.moc"
