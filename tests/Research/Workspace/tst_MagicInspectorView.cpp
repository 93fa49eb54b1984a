/*
 * Drives the research side panel, its artifact cards, its result views and its plan checklist as
 * real widgets, and reads back both what they show and what the conversation stores. Tests of the
 * panel and the plan go through a Fixture: they change the active conversation, let the widgets
 * refresh from the view model, click or type, and compare the two ends. Tests of a card or a
 * result view build it alone from data and callbacks. The fixture is declared before the widgets
 * built on its models, so it outlives them. A change of artifacts can replace the groups, so
 * groups() is asked again after one.
 */
#include "ChatSessionTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "ArtifactCardView.h"
#include "IconThemeRestorer.h"
#include "LineCappedLabel.h"
#include "MagicInspectorView.h"
#include "PlanClusterView.h"
#include "ResearchViewModel.h"
#include "SearchResultView.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Kind = ResearchArtifact::Kind;

// Lets QTest carry the kind as a data column in kindNames_data() and QFETCH it again. The macro
// specialises a Qt template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(ResearchArtifact::Kind)

namespace {

// What a screen reader hears of a control beyond its name: AT-SPI passes the description on,
// and only numeric values.
QString spokenDescription(QWidget *widget)
{
    // The interface is used unchecked, so the widget must be one that Qt can make an accessible
    // interface for, as it can for the buttons passed here.
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

// One conversation with the view models on top of it. The order of the members matters: chat is
// made from h and research from chat, so each is built after what it needs and destroyed before
// it.
struct Fixture {
    Harness h;
    ChatViewModel &chat = h.make();
    ResearchViewModel research{&chat};

    // Without an active conversation setArtifacts() would dereference an empty optional.
    Fixture() { chat.createConversation(); }
    const ChatConversation &active() const { return h.active(); }
    void setArtifacts(const QList<ResearchArtifact> &artifacts)
    {
        // Replaces the whole list rather than adding to it, so a test that wants to add artifacts
        // passes the old ones along, with their ids, as keyboardFocusFollowsTheScreen() does.
        chat.updateConversation(*chat.activeConversationID(), false,
                                [&](ChatConversation &c) { c.artifacts = artifacts; });
    }
};

// Artifacts a minute apart with no words in common, so each stands in a group of its own.
QList<ResearchArtifact> separateArtifacts(int count)
{
    QList<ResearchArtifact> artifacts;
    for (int i = 0; i < count; ++i) {
        ResearchArtifact a;
        a.kind = Kind::observation;
        // The number in the title is the artifact's place in age: note0 is made at 1000, note1 at
        // 1060, note2 at 1120. Tests read it back with mid(4).
        a.title = u"note%1"_s.arg(i);
        a.createdAt = Timestamp{1000.0 + 60 * i};
        artifacts.append(a);
    }
    return artifacts;
}

// Polls for a message box below the owner, since it may not exist yet when the click that asks for
// it returns. Gives null when the wait runs out, which press() turns into a failure.
QMessageBox *openConfirmation(QWidget &owner, const QString &name)
{
    QMessageBox *box = nullptr;
    (void)QTest::qWaitFor([&] { return (box = owner.findChild<QMessageBox *>(name)) != nullptr; },
                          ::tessary::test::tryPatience);
    return box;
}

// Clicks the button with exactly this text. QFAIL leaves only this function: the test is marked as
// failed, but its next lines still run.
void press(QMessageBox *box, const QString &text)
{
    if (!box)
        QFAIL("no confirmation");
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // Reached only when no button matched, since a match returns from inside the loop.
    QFAIL("no such button");
}

// Fully opaque pixels of an icon drawn at 24 × 24.
int inkedPixels(const QIcon &icon)
{
    // An icon with nothing to draw gives a null image of 0 × 0, so the loops do not run and the
    // result is 0. The ARGB32 format makes sure there is an alpha channel to read.
    const QImage image = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        // A pixel counts from alpha 129 up, so the faint rims that antialiasing leaves around a
        // shape add nothing. The image's own size bounds the loops because a high-density pixmap
        // can be larger than 24 × 24.
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    return inked;
}

// One artifact of each result view, with long titles and a long unbroken raw result.
QList<ResearchArtifact> artifactsOfEveryView()
{
    // Builds a web tool result; the minute keeps the artifacts apart in time, from 1000 for the
    // weather to 1360 for the image. Callers change the kind or status afterwards where they need
    // another view.
    const auto result = [](const QString &title, const QString &payload, int minute) {
        ResearchArtifact a;
        a.kind = Kind::toolResult;
        a.title = title;
        a.payload = payload;
        a.toolCategory = u"web"_s;
        a.createdAt = Timestamp{1000.0 + 60 * minute};
        return a;
    };
    // The first three payloads are JSON whose type field is weather, search or papers. The fourth
    // is 300 letters without a space or any JSON, so there is no word boundary at which its raw
    // text could wrap.
    QList<ResearchArtifact> artifacts{
        result(u"weather"_s,
               u"{\"condition\":\"Sunny\",\"humidityPercent\":55,\"location\":\"Lisbon\","
               "\"temperatureC\":21.6,\"type\":\"weather\"}"_s,
               0),
        result(u"wikipedia_search"_s,
               u"{\"provider\":\"wikipedia\",\"results\":[{\"snippet\":\"A fortified tower in the civil parish "
               "of Santa Maria de Belem.\",\"title\":\"Belem Tower and the monastery of the order\",\"url\":"
               "\"https://en.wikipedia.org/wiki/Bel%C3%A9m_Tower_and_something_long\"}],\"type\":\"search\"}"_s,
               1),
        result(u"arxiv_search"_s,
               u"{\"papers\":[{\"authors\":[\"A. Silva\",\"M. Costa\"],\"published\":\"2024-01-02T10:00:00Z\","
               "\"summary\":\"We measure visitor flows.\",\"title\":\"Tourism pressure in historic city centres\","
               "\"url\":\"https://arxiv.org/abs/2401.00001\"}],\"type\":\"papers\"}"_s,
               2),
        result(u"A_tool_name_without_any_break_that_goes_on_and_on"_s, QString(300, u'z'), 3),
    };
    // A failed result carries its message as plain text in the payload, where a completed one has
    // its data.
    ResearchArtifact failed = result(u"web_search"_s, u"The search gateway did not answer in time."_s, 4);
    failed.status = ArtifactStatus::failed;
    ResearchArtifact link =
        result(u"Visit Lisboa, the city's own guide to everything"_s, u"https://www.visitlisboa.com/en"_s, 5);
    link.kind = Kind::link;
    ResearchArtifact image = result(u"Belem at dusk"_s, u"https://images.test/belem.png"_s, 6);
    image.kind = Kind::image;
    artifacts << failed << link << image;
    return artifacts;
}

} // namespace

// QTest runs each private slot as a test of its own, and each builds its models and widgets anew,
// so none depends on what an earlier one left behind. The exception is kindNames_data(), which
// only supplies the rows for kindNames().
class tst_MagicInspectorView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyState()
    {
        // No artifacts are set, so opening the panel has to show the placeholder and still
        // announce a count, here 0.
        Fixture f;
        MagicInspectorView inspector(f.research, {});
        inspector.show();
        QVERIFY(inspector.emptyState()->isVisible());
        QVERIFY(inspector.groups().isEmpty());
        QCOMPARE(AccessibilityAnnouncement::lastText(inspector), u"Rurer Evedudedo opened with 0 artifacts"_s);
    }

    // The groups cover the newest 100; the announcement counts every visible artifact.
    void clustersHoldTheNewestHundred()
    {
        Fixture f;
        // Titles run from note0, the oldest, to note149, so the newest hundred are note50 to
        // note149. That is why the number after the four letters of "note" must be 50 or more.
        f.setArtifacts(separateArtifacts(150));
        MagicInspectorView inspector(f.research, {});
        inspector.show();
        QCOMPARE(AccessibilityAnnouncement::lastText(inspector), u"Rurer Evedudedo opened with 150 artifacts"_s);
        qsizetype shown = 0;
        for (ArtifactClusterGroup *group : inspector.groups()) {
            shown += group->cluster().artifacts.size();
            for (const ResearchArtifact &a : group->cluster().artifacts)
                QVERIFY(a.title.mid(4).toInt() >= 50);
        }
        // The sum over all groups must be exactly 100: less would mean an artifact was dropped,
        // more that one stands in two groups.
        QCOMPARE(shown, 100);
        QVERIFY(!inspector.emptyState()->isVisible());
    }

    // Three artifacts that share the category and the word note0, one second apart, must fall into
    // a single group. It is then opened, and one of its cards is dismissed, first in vain and then
    // for good.
    void groupsOpenCloseAndKeepTheirState()
    {
        Fixture f;
        QList<ResearchArtifact> artifacts = separateArtifacts(1);
        artifacts[0].toolCategory = u"web"_s;
        ResearchArtifact second = artifacts[0];
        // The copy also took over the id of the first artifact; a fresh one makes it an artifact
        // of its own, so that dismissing one leaves the other two.
        second.id = QUuid::createUuid();
        second.title = u"note0 again"_s;
        second.createdAt = Timestamp{1001};
        artifacts.append(second);
        ResearchArtifact third = second;
        third.id = QUuid::createUuid();
        third.createdAt = Timestamp{1002};
        artifacts.append(third);
        f.setArtifacts(artifacts);
        MagicInspectorView inspector(f.research, {});
        inspector.show();
        QCOMPARE(inspector.groups().size(), 1);
        ArtifactClusterGroup *group = inspector.groups()[0];
        QCOMPARE(group->header()->accessibleName(), group->cluster().title + u", 3 artifacts"_s);
        // A closed group has no cards to hand out; they can be fetched only after the header is
        // clicked.
        QVERIFY(group->cards().isEmpty());

        // The open state is kept in the conversation under the cluster's id and not just in the
        // widget, so both are checked.
        group->header()->click();
        QVERIFY(f.active().expandedClusterIDs.contains(group->cluster().id));
        QCOMPARE(group->cards().size(), 3);

        // Confirming a dismissal removes the card; its group shrinks and, with a new id,
        // shows collapsed.
        ArtifactCardView *card = group->cards()[0];
        // The confirmation box is looked up below the card itself, so the card must stay alive
        // while the question is open.
        card->findChild<QToolButton *>(u"artifact-card-dismiss"_s)->click();
        QMessageBox *box = openConfirmation(*card, u"artifact-dismiss-confirmation"_s);
        QCOMPARE(box->text(), u"You can keep the source in the conversation by cancelling."_s);
        press(box, u"Cancel"_s);
        // Cancelling changes nothing, and the same card must still be there, because the next line
        // clicks its dismiss button again.
        QCOMPARE(f.research.visibleArtifacts().size(), 3);
        card->findChild<QToolButton *>(u"artifact-card-dismiss"_s)->click();
        press(openConfirmation(*card, u"artifact-dismiss-confirmation"_s), u"Dismiss Artifact"_s);
        QCOMPARE(f.research.visibleArtifacts().size(), 2);
        // After the dismissal the old card and group pointers are not used any more; the group is
        // fetched afresh and holds the two artifacts that are left.
        QCOMPARE(inspector.groups().size(), 1);
        QCOMPARE(inspector.groups()[0]->cluster().artifacts.size(), 2);
        QVERIFY(!inspector.groups()[0]->isExpanded());

        // Sets the flag first so that the close button has something to clear; on a panel not
        // marked as presented the check would pass without the click doing anything.
        f.research.setInspectorPresented(true);
        inspector.closeButton()->click();
        QVERIFY(!f.active().isInspectorPresented);
    }

    void cardHeaderAndCopy()
    {
        ResearchArtifact artifact;
        artifact.kind = Kind::toolCall;
        artifact.title = u"calculate"_s;
        // One character over the limit of 102400: the y is cut off and replaced by the truncation
        // note. At the end of the test a text of exactly 102400 characters comes back unchanged,
        // which fixes the limit from both sides.
        artifact.payload = QString(102400, u'x') + u'y';
        int pins = 0;
        // The pin callback only counts. The dismiss callback fails the test if it is reached, as a
        // card must not dismiss itself without a confirmation.
        ArtifactCardView card(
            artifact, [&] { ++pins; }, [] { QFAIL("dismissed without asking"); }, {});
        card.show();
        QCOMPARE(card.findChild<QLabel *>(u"artifact-card-kind"_s)->text(), u"Tool Call"_s);
        auto *pin = card.findChild<QToolButton *>(u"artifact-card-pin"_s);
        QCOMPARE(pin->toolTip(), u"Pin"_s);
        QCOMPARE(pin->accessibleName(), u"Pin calculate"_s);
        QCOMPARE(spokenDescription(pin), u"Not pinned. Pinned items become context for later requests"_s);
        pin->click();
        QCOMPARE(pins, 1);
        // Here the test plays the card's owner: it sets the pin in the artifact and hands it back.
        // The card has to update the button it already has, since the pointer to it is used again
        // below.
        artifact.isPinned = true;
        card.setArtifact(artifact);
        QCOMPARE(pin->toolTip(), u"Unpin"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(pin)->text(QAccessible::Value), u"Pinned"_s);
        // The state is repeated in the description because the value "Pinned" is not numeric and
        // would not reach a screen reader over AT-SPI.
        QCOMPARE(spokenDescription(pin), u"Pinned. Pinned items become context for later requests"_s);

        // The status, the copy button and its note are looked up only once the details are open.
        card.setShowsDetails(true);
        QCOMPARE(card.findChild<QLabel *>(u"artifact-card-status"_s)->text(), u"Status: Completed"_s);
        card.findChild<QPushButton *>(u"artifact-card-copy"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(102400, u'x') + u"\n[Raw result truncated]"_s);
        QCOMPARE(card.findChild<QLabel *>(u"artifact-card-copy-note"_s)->text(), u"Copied"_s);
        QCOMPARE(AccessibilityAnnouncement::lastText(card), u"Raw result copied"_s);
        QCOMPARE(ArtifactCardView::displayedRawResult(QString(102400, u'x')), QString(102400, u'x'));
    }

    void resultTextsStopAtTheirLineCaps()
    {
        // Sixty words are far more than the allowed lines can hold at a width of 200, so the cap
        // is sure to be reached; the fixed width keeps the wrapping independent of the window
        // system.
        const QString longText = QStringList(60, u"word"_s).join(u' ');
        SearchArtifact search;
        search.provider = SearchArtifact::Provider::web;
        search.results = {{u"Long"_s, u"https://example.org/a"_s, longText},
                          {u"Lines"_s, u"https://example.org/b"_s, u"one\ntwo\r\nthree"_s}};
        SearchResultView searchView(search);
        searchView.setFixedWidth(200);
        searchView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&searchView));
        const auto snippets = searchView.findChildren<LineCappedLabel *>(u"result-snippet"_s);
        QCOMPARE(snippets.size(), 2);
        QCOMPARE(snippets[0]->shownLines().size(), SearchResultView::maximumSnippetLines);
        QVERIFY(snippets[0]->shownLines().last().endsWith(u'\u2026'));
        // Only the drawing is cut. The accessible name keeps the full text, so a screen reader
        // loses nothing to the cap.
        QCOMPARE(snippets[0]->accessibleName(), longText);
        // The label takes exactly the height of the lines it shows, with no room left for the text
        // that was cut.
        QCOMPARE(snippets[0]->height(),
                 SearchResultView::maximumSnippetLines * snippets[0]->fontMetrics().lineSpacing());
        // Both kinds of line break end a line, and the carriage return of the second does not stay
        // behind in "two".
        QCOMPARE(snippets[1]->shownLines(), (QStringList{u"one"_s, u"two"_s, u"three"_s}));

        PaperArtifact papers;
        papers.papers = {{u"Paper"_s, u"https://arxiv.org/abs/1"_s, longText, {}, std::nullopt}};
        PaperResultView paperView(papers);
        paperView.setFixedWidth(200);
        paperView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&paperView));
        auto *summary = paperView.findChild<LineCappedLabel *>(u"paper-summary"_s);
        QCOMPARE(summary->shownLines().size(), PaperResultView::maximumSummaryLines);
        QVERIFY(summary->shownLines().last().endsWith(u'\u2026'));

        // Text that fits is shown whole, and the last allowed line is cut only when text is left.
        const QFont font = summary->font();
        QCOMPARE(cappedTextLines(u"short"_s, font, 200, 2), QStringList{u"short"_s});
        QCOMPARE(cappedTextLines(u"a\nb"_s, font, 200, 2), (QStringList{u"a"_s, u"b"_s}));
        // Three lines into two: the first stays as it is, and all that is left goes into the last
        // one with its break turned into a space, giving "b c". That fits the width of 200, so no
        // ellipsis is added.
        QCOMPARE(cappedTextLines(u"a\nb\nc"_s, font, 200, 2), (QStringList{u"a"_s, u"b c"_s}));
        // With no width there is nothing to lay out, and the result is an empty list rather than a
        // lone ellipsis.
        QVERIFY(cappedTextLines(u"text"_s, font, 0, 2).isEmpty());
    }

    void kindNames_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("thinking") << Kind::thinking << u"Thinking"_s << u"brain"_s;
        QTest::newRow("toolCall") << Kind::toolCall << u"Tool Call"_s << u"hammer"_s;
        QTest::newRow("toolResult") << Kind::toolResult << u"Tool Result"_s << u"checkmark.square"_s;
        QTest::newRow("observation") << Kind::observation << u"Observation"_s << u"eye"_s;
    }

    // Runs once per row of kindNames_data(). The QFETCH names and types must match the columns
    // added there, or the fetch fails at run time.
    void kindNames()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(ArtifactCardView::kindName(kind), name);
        QCOMPARE(ArtifactCardView::kindSymbol(kind), symbol);
    }

    void failedArtifactsShowTheFailure()
    {
        ResearchArtifact artifact;
        // An image would normally offer a button to load it. The failed status has to win over the
        // kind: the payload is shown as the message and no load button exists.
        artifact.kind = Kind::image;
        artifact.title = u"weather"_s;
        artifact.payload = u"The service did not answer."_s;
        artifact.status = ArtifactStatus::failed;
        ArtifactCardView card(artifact, {}, {}, {});
        card.setShowsDetails(true);
        QCOMPARE(card.findChild<QLabel *>(u"artifact-card-failure"_s)->text(), artifact.payload);
        QVERIFY(!card.findChild<QPushButton *>(u"artifact-card-load-image"_s));
    }

    // At twice the text size in the narrowest column, nothing of the panel reaches past the
    // viewport's right edge: the content keeps the viewport's width and every control lies in it.
    void everyControlFitsTheColumnAtTwiceTheTextSize()
    {
        Fixture f;
        f.setArtifacts(artifactsOfEveryView());
        // One step long enough to wrap in the narrow column and one short step, so that both
        // shapes of a plan row are measured.
        f.research.addPlanItem(u"Compare the opening hours of every monument on the list"_s);
        f.research.addPlanItem(u"Book"_s);
        // The text scale lives in a store made for this test and passed to the modifier. It is
        // declared before the window, so it is destroyed after it.
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        defaults->setDouble(textscale::defaultsKey(), 2.0);
        QWidget window;
        new AppTextSizeModifier(window, *defaults);
        auto *inspector = new MagicInspectorView(f.research, {}, &window);
        inspector->setGeometry(0, 0, 280, 900);
        window.resize(280, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Only closed groups are clicked, since a click on an open one would close it and take its
        // cards out of the check.
        for (ArtifactClusterGroup *group : inspector->groups()) {
            if (!group->isExpanded())
                group->header()->click();
        }
        QCoreApplication::processEvents();
        for (ArtifactClusterGroup *group : inspector->groups()) {
            for (ArtifactCardView *card : group->cards()) {
                card->setShowsDetails(true);
                // Copying brings up the "Copied" note as well, so the cards are measured with all
                // they can show at once.
                card->findChild<QPushButton *>(u"artifact-card-copy"_s)->click();
            }
        }
        QCoreApplication::processEvents();
        // Opening the details changes heights and may bring in the vertical scroll bar, which
        // narrows the viewport, so the widths are compared until the layout has settled.
        QTRY_COMPARE(inspector->widget()->width(), inspector->viewport()->width());
        QVERIFY(inspector->horizontalScrollBar()->maximum() == 0);

        QWidget *viewport = inspector->viewport();
        int checked = 0;
        for (QWidget *control : inspector->widget()->findChildren<QWidget *>()) {
            // Hidden children and those without width take no space on screen, and their positions
            // need not mean anything.
            if (!control->isVisibleTo(inspector) || control->width() == 0)
                continue;
            // QRect::right() is the last pixel inside, left + width - 1. In a viewport 270 wide, a
            // control at 0 with width 270 ends at 269 and fits; one pixel more ends at 270 and
            // fails.
            const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
            if (shown.left() < 0 || shown.right() >= viewport->width())
                QFAIL(
                    qPrintable(u"%1 (%2) spans %3..%4 of %5"_s
                                   .arg(control->objectName(), QString::fromLatin1(control->metaObject()->className()))
                                   .arg(shown.left())
                                   .arg(shown.right())
                                   .arg(viewport->width())));
            ++checked;
        }
        // Guards against a pass for want of controls, as would happen if the groups had stayed
        // closed.
        QVERIFY(checked > 50);
        // Nor is a card cut off at the bottom: each is as tall as its width needs.
        for (ArtifactClusterGroup *group : inspector->groups()) {
            // A card's height follows from its width because its texts wrap; a card lower than
            // this would hide its last lines.
            for (ArtifactCardView *card : group->cards())
                QCOMPARE(card->height(), card->heightForWidth(card->width()));
        }
    }

    // Tab goes through the groups as they stand, also after a new group took the top, and the
    // panel scrolls to whatever takes the focus.
    void keyboardFocusFollowsTheScreen()
    {
        Fixture f;
        const QList<ResearchArtifact> first = separateArtifacts(12);
        f.setArtifacts(first);
        MagicInspectorView inspector(f.research, {});
        // Low enough that fourteen headers cannot all be in view, so the last one can be reached
        // only by scrolling.
        inspector.resize(320, 300);
        inspector.show();
        QVERIFY(QTest::qWaitForWindowExposed(&inspector));
        // One group older and one newer than all others, so one of them lands among the old ones.
        QList<ResearchArtifact> more = first + separateArtifacts(2);
        // Places 12 and 13 are the two added artifacts, which separateArtifacts() numbered from 0
        // again. New titles and the times 10 and 9000, outside the old range of 1000 to 1660, give
        // each its own group at one end of the list.
        more[12].title = u"aardvark"_s;
        more[12].createdAt = Timestamp{10};
        more[13].title = u"zebra"_s;
        more[13].createdAt = Timestamp{9000};
        f.setArtifacts(more);
        QCoreApplication::processEvents();
        const QList<ArtifactClusterGroup *> groups = inspector.groups();
        QCOMPARE(groups.size(), 14);

        QList<QWidget *> headers;
        for (ArtifactClusterGroup *group : groups)
            headers.append(group->header());
        QList<QWidget *> chained;
        // Qt links widgets into the focus chain in the order they are created, which puts late
        // groups last wherever they stand on screen. The chain is a ring, so the limit of 400
        // steps ends the walk if a header is missing from it.
        QWidget *at = &inspector;
        for (int i = 0; i < 400 && chained.size() < headers.size(); ++i, at = at->nextInFocusChain()) {
            if (headers.contains(at))
                chained.append(at);
        }
        QCOMPARE(chained, headers);

        QCOMPARE(inspector.verticalScrollBar()->value(), 0);
        // The focus is set directly with the reason Tab would give; the panel has to scroll by
        // itself, far enough to show the whole header.
        headers.last()->setFocus(Qt::TabFocusReason);
        QVERIFY(inspector.verticalScrollBar()->value() > 0);
        const QRect shown(headers.last()->mapTo(inspector.viewport(), QPoint(0, 0)), headers.last()->size());
        QVERIFY(inspector.viewport()->rect().contains(shown));
    }

    // Where the icon theme has none of them, the card's pin and dismiss buttons, the close
    // button and the plan's buttons still show a drawn symbol and no text.
    void headerSymbolsShowWithoutAnIconTheme()
    {
        // Made before the theme is changed and, as the first local, destroyed last, after every
        // widget that drew its icons here.
        const IconThemeRestorer restore;
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(u"no-such-theme"_s);

        ResearchArtifact artifact;
        artifact.kind = Kind::link;
        artifact.title = u"Guide"_s;
        ArtifactCardView card(artifact, {}, {}, {});
        auto *pin = card.findChild<QToolButton *>(u"artifact-card-pin"_s);
        auto *dismiss = card.findChild<QToolButton *>(u"artifact-card-dismiss"_s);
        // Taken before the artifact is pinned, since the same button then changes its icon. The
        // pinned symbol must cover more pixels than the unpinned one, so the two differ by shape
        // and not only in their texts.
        const int unpinned = inkedPixels(pin->icon());
        QVERIFY(unpinned > 0);
        QVERIFY(inkedPixels(dismiss->icon()) > 0);
        artifact.isPinned = true;
        card.setArtifact(artifact);
        QVERIFY(inkedPixels(pin->icon()) > unpinned);
        for (QToolButton *button : {pin, dismiss})
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(pin->accessibleName(), u"Unpin Guide"_s);
        QCOMPARE(dismiss->accessibleName(), u"Dismiss Guide"_s);

        Fixture f;
        f.research.addPlanItem(u"Read"_s);
        MagicInspectorView inspector(f.research, {});
        QVERIFY(inkedPixels(inspector.closeButton()->icon()) > 0);
        QCOMPARE(inspector.closeButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(inspector.closeButton()->accessibleName(), u"Close Inspector"_s);
        QVERIFY(inkedPixels(inspector.planView()->addButton()->icon()) > 0);
        // The third argument puts the button's object name into the failure message, as the loop
        // would otherwise not tell which of the three had no icon.
        for (const char *name : {"plan-row-complete", "plan-row-pin", "plan-row-delete"})
            QVERIFY2(inkedPixels(inspector.planView()->rows()[0]->findChild<QToolButton *>(QLatin1String(name))->icon())
                         > 0,
                     name);
    }

    void planChecklist()
    {
        Fixture f;
        PlanClusterView plan(f.research);
        plan.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plan));
        QLineEdit *draft = plan.draftField();
        // Blanks do not count as a step: the add button stays disabled, and Return clears the
        // field without adding anything.
        QTest::keyClicks(draft, u"   "_s);
        QVERIFY(!plan.addButton()->isEnabled());
        QTest::keyClick(draft, Qt::Key_Return);
        QVERIFY(draft->text().isEmpty());
        QVERIFY(f.active().plans.isEmpty());

        QTest::keyClicks(draft, u"  Read the sources  "_s);
        QVERIFY(plan.addButton()->isEnabled());
        plan.addButton()->click();
        QVERIFY(draft->text().isEmpty());
        QCOMPARE(f.active().plans.size(), 1);
        // The blanks around the text are removed before the step is stored.
        QCOMPARE(f.active().plans[0].text, u"Read the sources"_s);
        QCOMPARE(plan.rows().size(), 1);
        // This row is used to the end of the test, so the refreshes that follow an edit, a
        // completion or a pin must update it in place and not build a new one.
        PlanRow *row = plan.rows()[0];

        // An edit to blanks falls back when the field loses focus; a real edit is kept.
        QLineEdit *text = row->textField();
        // Selecting everything makes the typed text replace the old one. Moving the focus to the
        // draft field is what ends the edit.
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, u"  "_s);
        draft->setFocus();
        QCOMPARE(text->text(), u"Read the sources"_s);
        QCOMPARE(f.active().plans[0].text, u"Read the sources"_s);
        text->setFocus();
        text->selectAll();
        QTest::keyClicks(text, u" Compare dates "_s);
        draft->setFocus();
        QCOMPARE(f.active().plans[0].text, u"Compare dates"_s);

        row->findChild<QToolButton *>(u"plan-row-complete"_s)->click();
        QVERIFY(f.active().plans[0].isCompleted);
        auto *complete = row->findChild<QToolButton *>(u"plan-row-complete"_s);
        QCOMPARE(complete->accessibleName(), u"Mark Compare dates incomplete"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(complete)->text(QAccessible::Value), u"Completed"_s);
        // "Completed" is given both as value and as description, for the same reason as on a
        // card's pin button.
        QCOMPARE(spokenDescription(complete), u"Completed"_s);
        QVERIFY(text->font().strikeOut());

        auto *pin = row->findChild<QToolButton *>(u"plan-row-pin"_s);
        pin->click();
        QVERIFY(f.active().plans[0].isPinned);
        QCOMPARE(pin->accessibleName(), u"Unpin plan step Compare dates"_s);
        QCOMPARE(spokenDescription(pin), u"Pinned. Pinned plan steps become context for later requests"_s);
        pin->click();
        QVERIFY(!f.active().plans[0].isPinned);

        row->findChild<QToolButton *>(u"plan-row-delete"_s)->click();
        // Looked up below the row, which therefore has to survive a cancelled deletion for the
        // second attempt.
        press(openConfirmation(*row, u"plan-delete-confirmation"_s), u"Cancel"_s);
        QCOMPARE(f.active().plans.size(), 1);
        row->findChild<QToolButton *>(u"plan-row-delete"_s)->click();
        press(openConfirmation(*row, u"plan-delete-confirmation"_s), u"Delete Step"_s);
        QVERIFY(f.active().plans.isEmpty());
        // The step leaves the conversation at once, but its row may go only when the event loop
        // runs, so the rows are polled.
        QTRY_VERIFY(plan.rows().isEmpty());
    }

    // A step deleted elsewhere while its text is being edited: hiding its row ends the edit,
    // which changes the conversation and refreshes the list again in the middle of the refresh.
    void aStepDeletedWhileItsTextIsEdited()
    {
        Fixture f;
        PlanClusterView plan(f.research);
        plan.show();
        // Waits for an active window and not just an exposed one, because a field has the keyboard
        // focus only in the active window, and this case depends on real focus.
        QVERIFY(QTest::qWaitForWindowActive(&plan));
        for (const QString &text : {u"First"_s, u"Second"_s, u"Third"_s})
            f.research.addPlanItem(text);
        QCOMPARE(plan.rows().size(), 3);
        QLineEdit *text = plan.rows()[1]->textField();
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        // The typed text is still uncommitted when the step is deleted in the next line, so there
        // is an edit left to end when the row is hidden.
        QTest::keyClicks(text, u" edited"_s);
        f.research.deletePlanItem(f.active().plans[1]);
        QTRY_COMPARE(plan.rows().size(), 2);
        QCOMPARE(plan.rows()[0]->textField()->text(), u"First"_s);
        QCOMPARE(plan.rows()[1]->textField()->text(), u"Third"_s);
        // The late edit belongs to a step that is gone. It must neither bring the step back nor
        // land in one of its neighbours, hence the texts First and Third above.
        QCOMPARE(f.active().plans.size(), 2);
    }
};

// The class is declared in a .cpp file, so the moc output it needs is included right below.
QTEST_MAIN(tst_MagicInspectorView)
#include "tst_MagicInspectorView.moc"
