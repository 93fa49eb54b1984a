#include "ArtifactChipSource.h"
#include "ArtifactDeriver.h"
#include "MessageArtifactChips.h"
#include "PimbrelTheme.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace Qt::StringLiterals;
using Kind = ResearchArtifact::Kind;
using LabelStyle = MessageArtifactChips::LabelStyle;

namespace {

// toolMessage() puts this id on each message it builds, so a kept artifact carrying it belongs to
// the message under test, while one carrying otherMessageID must stay out.
const QUuid messageID(u"6b1b6c1e-2f1a-4c55-9d0e-2a4f0c7e1a10"_s);
const QUuid otherMessageID(u"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"_s);

// A tool message whose results derive one tool-result artifact each; a link in the content
// derives a link artifact too.
ChatMessage toolMessage(const QStringList &toolNames, const QString &content = u"{}"_s)
{
    ChatMessage message(ChatMessage::Role::tool, content, messageID, Timestamp{700000000});
    for (qsizetype i = 0; i < toolNames.size(); ++i) {
        ToolResult result;
        // The ids run call-0, call-1 and so on, so they stay distinct even if a tool name is
        // repeated.
        result.toolCallID = u"call-%1"_s.arg(i);
        result.name = toolNames[i];
        result.content = u"{\"type\":\"weather\"}"_s;
        message.toolResults.append(result);
    }
    return message;
}

// Builds an artifact as the research side would hold it. The id comes from title and source
// together, so two artifacts with the same title and source would share an id; the tests give each
// its own title.
ResearchArtifact kept(const QUuid &source, const QString &title, std::optional<QString> category = std::nullopt)
{
    ResearchArtifact artifact;
    artifact.id = ArtifactDeriver::stableID(title + source.toString());
    artifact.kind = Kind::observation;
    artifact.sourceMessageID = source;
    artifact.title = title;
    artifact.toolCategory = std::move(category);
    artifact.status = ArtifactStatus::completed;
    return artifact;
}

// Stands in for the artifact classifier: one label per kind.
ArtifactChipSource::Summary summarize(const ResearchArtifact &artifact)
{
    // Observations, which kept() makes, and tool calls both land in the default, so their chips
    // read "Tool result".
    switch (artifact.kind) {
    case Kind::toolResult:
        return {u"Paris \u00B7 22\u00B0C"_s, u"cloud.sun"_s};
    case Kind::link:
        return {u"example.com"_s, u"link"_s};
    default:
        return {u"Tool result"_s, u"checkmark.square"_s};
    }
}

// Joins title and status word, as in "weather/Completed", so one list comparison checks selection,
// order and status together.
QStringList titles(const QList<ResearchArtifact> &artifacts)
{
    QStringList out;
    for (const ResearchArtifact &artifact : artifacts)
        out.append(artifact.title + u'/' + MessageArtifactChips::statusWord(artifact.status));
    return out;
}

QStringList chipTexts(const MessageArtifactChips &chips)
{
    QStringList out;
    for (const QToolButton *chip : chips.chips())
        out.append(chip->text());
    return out;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, and a slot ending in
// _data supplies the rows for the slot it is named after.
class tst_MessageArtifactChips : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chipList()
    {
        // The default content "{}" holds no link, so the two tool results account for both derived
        // artifacts.
        const ChatMessage message = toolMessage({u"weather"_s, u"web_search"_s});
        const QList<ResearchArtifact> derived = ArtifactDeriver::deriveArtifacts(message);
        QCOMPARE(derived.size(), 2);

        // The kept copy of a derived artifact says otherwise; the derived copy wins.
        ResearchArtifact stale = derived[0];
        // The copy differs from derived[0] in status and title alone, so "stale/Running" in the
        // result would show that the kept copy had been used.
        stale.status = ArtifactStatus::running;
        stale.title = u"stale"_s;
        ResearchArtifact dismissedDerived = derived[1];
        // Dismissing the kept copy of a derived artifact does not hide the derived one: web_search
        // is still expected below. Dismissing a purely kept artifact does hide it.
        dismissedDerived.isDismissed = true;
        ResearchArtifact dismissedKept = kept(messageID, u"dismissed note"_s);
        dismissedKept.isDismissed = true;
        const QList<ResearchArtifact> visible{
            kept(messageID, u"note"_s), stale,         kept(otherMessageID, u"elsewhere"_s),
            dismissedDerived,           dismissedKept, kept(messageID, u"second note"_s)};

        // Derived artifacts come first in message order, then the kept ones in list order. Of the
        // six passed in, only "note" and "second note" add a chip.
        QCOMPARE(titles(MessageArtifactChips::chipArtifacts(message, visible)),
                 (QStringList{u"weather/Completed"_s, u"web_search/Completed"_s, u"note/Completed"_s,
                              u"second note/Completed"_s}));
        QVERIFY(MessageArtifactChips::chipArtifacts(toolMessage({}), {kept(otherMessageID, u"x"_s)}).isEmpty());
    }

    void chipTitles_data()
    {
        // The enums travel through the table as int and are cast back in chipTitles().
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("title");
        const QString weather = u"Paris \u00B7 22\u00B0C"_s;
        // A tool result in the short style shows the bare result, even when it failed. Links and
        // tool calls keep the "title: status" prefix in that style too.
        QTest::newRow("tool result, result only")
            << int(Kind::toolResult) << int(ArtifactStatus::completed) << int(LabelStyle::resultOnly) << weather;
        QTest::newRow("failed tool result, result only")
            << int(Kind::toolResult) << int(ArtifactStatus::failed) << int(LabelStyle::resultOnly) << weather;
        QTest::newRow("link, result only") << int(Kind::link) << int(ArtifactStatus::completed)
                                           << int(LabelStyle::resultOnly) << u"weather: Completed, example.com"_s;
        QTest::newRow("tool result, full") << int(Kind::toolResult) << int(ArtifactStatus::cancelled)
                                           << int(LabelStyle::full) << u"weather: Cancelled, "_s + weather;
        QTest::newRow("running tool call, full") << int(Kind::toolCall) << int(ArtifactStatus::running)
                                                 << int(LabelStyle::full) << u"weather: Running, Tool result"_s;
        QTest::newRow("pending tool call, result only")
            << int(Kind::toolCall) << int(ArtifactStatus::pending) << int(LabelStyle::resultOnly)
            << u"weather: Pending, Tool result"_s;
    }

    void chipTitles()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(int, style);
        QFETCH(QString, title);
        // kept() makes a completed observation; kind and status are then replaced by the row's
        // values, and "weather" remains as the title in the expected prefix.
        ResearchArtifact artifact = kept(messageID, u"weather"_s);
        artifact.kind = Kind(kind);
        artifact.status = ArtifactStatus(status);
        const ArtifactChipSource::Summary summary = summarize(artifact);
        QCOMPARE(MessageArtifactChips::chipTitle(artifact, summary, LabelStyle(style)), title);
        // Whatever the chip shows, assistive technology hears the title.
        QCOMPARE(MessageArtifactChips::accessibilityLabel(artifact, summary),
                 u"weather, "_s + summary.label + u". Open in Rurer Evedudedo"_s);
    }

    void nothingToShowTakesNoSpace()
    {
        ArtifactChipSource source(summarize, {});
        QWidget parent;
        auto *chips = new MessageArtifactChips(toolMessage({}), source, LabelStyle::resultOnly, &parent);
        // Showing the parent also shows children that were not explicitly hidden, so a chip strip
        // that stays invisible has hidden itself.
        parent.show();
        QVERIFY(!chips->isVisible());
        QVERIFY(!chips->widget());
        QVERIFY(chips->chips().isEmpty());
    }

    void chipsFollowTheResearchSide()
    {
        int presented = 0;
        // A call with false subtracts 100, so the later check for 1 fails both on a second
        // presentation and on a stray hide.
        ArtifactChipSource source(summarize, [&presented](bool shown) { presented += shown ? 1 : -100; });
        QWidget parent;
        auto *chips = new MessageArtifactChips(toolMessage({}, u"See https://example.com/a"_s), source,
                                               LabelStyle::resultOnly, &parent);
        parent.show();
        QCOMPARE(chipTexts(*chips), QStringList{u"Link: Completed, example.com"_s});

        // Artifacts kept for this message appear when the research side changes; others never.
        source.setVisibleArtifacts({kept(messageID, u"R&D note"_s), kept(otherMessageID, u"other"_s)});
        // No event loop runs between the change and this check, so the chips must be rebuilt
        // within the call. The ampersand is doubled because a button takes a single one as a
        // mnemonic marker; the accessible name below keeps it single.
        QCOMPARE(chipTexts(*chips),
                 (QStringList{u"Link: Completed, example.com"_s, u"R&&D note: Completed, Tool result"_s}));
        QVERIFY(chips->isVisible());
        const QToolButton *note = chips->chips()[1];
        QCOMPARE(note->accessibleName(), u"R&D note, Tool result. Open in Rurer Evedudedo"_s);
        QCOMPARE(note->accessibleDescription(), u"Opens this result in the Inspector"_s);

        chips->chips()[1]->click();
        QCOMPARE(presented, 1);

        // The link chip comes from the message itself, so it outlives the kept artifacts. It goes
        // once the message loses its link.
        source.setVisibleArtifacts({});
        QCOMPARE(chips->chips().size(), 1);
        chips->setMessage(toolMessage({}));
        QVERIFY(!chips->isVisible());
    }

    void chipsAreTintedByCategory()
    {
        ArtifactChipSource source(summarize, {});
        source.setVisibleArtifacts({kept(messageID, u"plain"_s), kept(messageID, u"pictures"_s, u"image"_s),
                                    kept(messageID, u"shell"_s, u"Terminal"_s)});
        QWidget parent;
        auto *chips = new MessageArtifactChips(toolMessage({u"web_search"_s}), source, LabelStyle::full, &parent);
        parent.show();
        const QList<QToolButton *> buttons = chips->chips();
        QCOMPARE(buttons.size(), 4);
        // Listed in chip order: the derived web_search result first, then the kept artifacts as
        // given to the source.
        const QList<std::optional<QString>> categories{u"web"_s, std::nullopt, u"image"_s, u"Terminal"_s};
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            // Polishing applies style and palette, so it has to come before the colours are read.
            buttons[i]->ensurePolished();
            QCOMPARE(buttons[i]->palette().color(QPalette::ButtonText),
                     toolAccentColor(categories[i], chips->palette()));
        }
        // Fixed values back up the loop above, which would also pass if toolAccentColor() itself
        // changed.
        QCOMPARE(buttons[0]->palette().color(QPalette::ButtonText), QColor(0, 122, 255));
        QCOMPARE(buttons[1]->palette().color(QPalette::ButtonText),
                 chips->palette().color(QPalette::Active, QPalette::PlaceholderText));
    }

    void statusWords()
    {
        QCOMPARE((QStringList{MessageArtifactChips::statusWord(ArtifactStatus::pending),
                              MessageArtifactChips::statusWord(ArtifactStatus::running),
                              MessageArtifactChips::statusWord(ArtifactStatus::completed),
                              MessageArtifactChips::statusWord(ArtifactStatus::failed),
                              MessageArtifactChips::statusWord(ArtifactStatus::cancelled)}),
                 (QStringList{u"Pending"_s, u"Running"_s, u"Completed"_s, u"Failed"_s, u"Cancelled"_s}));
    }
};

QTEST_MAIN(tst_MessageArtifactChips)
#include "tst_MessageArtifactChips.moc"
