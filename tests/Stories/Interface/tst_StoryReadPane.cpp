// The Read pane offscreen over the fake coordinator: the tools bar, the scene log and its
// following, the scene cards, the streaming draft and the action composer.
#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"
#include "FutureHand.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryReadPane.h"
#include "StorySceneCards.h"
#include "StorySceneLog.h"
#include "StoryToolbar.h"

#include <QAccessible>
#include <QBackingStore>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The fake, with a Special whose uses can run out.
class ReadCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;
    // A plain field that tells nobody of its change: emit changed() after setting it, as
    // toolsBar() does, or the pane keeps showing the old state.
    bool specialExhausted = false;
    // Running out only takes the Special away; the fake's own conditions must still hold for it to
    // be usable.
    bool canUseSpecial() const override { return !specialExhausted && FakeStoryWorkspaceCoordinator::canUseSpecial(); }
    // Without a Special there is no status at all, which differs from an empty text.
    std::optional<QString> specialStatusText() const override
    {
        if (!specialLabel())
            return std::nullopt;
        return specialExhausted ? u"No uses left"_s : u"Unlimited uses"_s;
    }
};

// Long enough to wrap over several lines, so that a few scenes overflow the window. It contains
// the word "tide", which theNewestNarrativePaintsAsAnyOther() replaces.
QString longNarrative(int n)
{
    return u"Scene %1. "_s.arg(n) + u"The tide turns and the lanterns sway over the quay. "_s.repeated(8);
}

// One small story per state: without scenes, a long one whose earlier scenes record the
// action taken, a finished one, and one with a Special.
QList<StoryDocument> readLibrary()
{
    // The last argument is the number of scenes. The tests find the stories by their ids: "blank"
    // has 0, "voyage" 30, "ended" 2 and "gifted" 1.
    StoryDocument blank = fixtureStory(u"blank"_s, u"Blank Page"_s, u"Nothing yet."_s, u"Quiet"_s, 0);
    StoryDocument voyage = fixtureStory(u"voyage"_s, u"Voyage"_s, u"A long crossing."_s, u"Adventure"_s, 30);
    for (int n = 0; n < voyage.scenes.size(); ++n) {
        // Scenes are numbered from 1 on screen, so index 0 carries the text "Scene 1."
        voyage.scenes[n].narration = longNarrative(n + 1);
        // The first scene records a real action and the others an empty one, which is present but
        // gives no "You chose" line.
        voyage.scenes[n].chosen = n == 0 ? std::optional(u"Row to the lighthouse"_s) : std::optional(QString());
    }
    // The newest scene has no action yet, so its two choices are still open. Their buttons are
    // named story-choice-voyage-30-0 and story-choice-voyage-30-1, which the keyboard tests look
    // for.
    voyage.scenes.last().chosen.reset();
    voyage.scenes.last().choices = {StoryChoice{u"Open the hatch"_s, std::nullopt, {}},
                                    StoryChoice{u"Signal the shore"_s, std::nullopt, {}}};
    StoryDocument ended = fixtureStory(u"ended"_s, u"Last Light"_s, u"It ends."_s, u"Calm"_s, 2);
    // The ending flag is what makes the pane show its completion notice and drop the composer.
    ended.scenes.last().isEnding = true;
    StoryDocument gifted = fixtureStory(u"gifted"_s, u"Second Wind"_s, u"A gift."_s, u"Bright"_s, 1);
    JSONValue::Object special;
    // The label becomes the text of the Special's button.
    special.insert(u"label"_s, JSONValue(u"Call the Wind"_s));
    gifted.facts.special = JSONValue(special);
    return {blank, voyage, ended, gifted};
}

// A shown StoriesView over its own model, ready once the constructor returns. The model is
// declared before the view that refers to it, so it is built first and destroyed last; keep the
// two members in this order.
struct ReadFixture {
    ReadCoordinator model{readLibrary()};
    StoriesView view{model, {}};

    // Selects the story before the view is shown, then waits for the log to finish its rows, so
    // that a test starts from a steady number of cards: 24 for the default story.
    explicit ReadFixture(const QString &story = u"voyage"_s, QSize size = {1000, 800})
    {
        model.selectStory(story);
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        QTRY_VERIFY(!log().isMakingRows());
        // Forgets what opening the story called, so that a test can compare the whole list with
        // its own actions.
        model.calls.clear();
    }
    StoryReadPane &pane() const { return *view.findChild<StoryReadPane *>(); }
    StorySceneLog &log() const { return *pane().sceneLog(); }
    QScrollBar &bar() const { return *log().scrollView()->verticalScrollBar(); }
    // Handling one pass of events can post new ones, such as a layout request that follows a
    // resize; the second pass handles those.
    void settle() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // A log too short to scroll does not count as being at the bottom, since both values would be
    // 0 and the comparison would prove nothing.
    bool atBottom() const
    {
        settle();
        return bar().maximum() > 0 && bar().value() == bar().maximum();
    }
    // The content sits where the scroll bar says, with the draft's end on screen.
    bool draftEndShown() const
    {
        // Growing text passes through several rounds of layout and scrolling before it comes to
        // rest, so this waits longer than settle().
        for (int pass = 0; pass < 6; ++pass)
            QCoreApplication::processEvents();
        const QWidget *viewport = log().scrollView()->viewport();
        const QWidget *draft = log().draft();
        // Two conditions: the content widget has really been moved to where the bar stands, and
        // the lower edge of the draft, measured in the viewport, is not below the viewport's.
        return log().scrollView()->widget()->y() == -bar().value()
               && draft->mapTo(viewport, QPoint(0, draft->height())).y() <= viewport->height();
    }
};

// A real, decodable PNG of 32 by 18 pixels, so that the card can load it and its type can be told
// from the bytes.
QByteArray pngBytes()
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes a scene for the tests that need no model. Its id is "s-" and the number, so
// illustrationTarget() can ask for "s-2". Without `chosen` no action is recorded.
StoryScenePresentation scene(qsizetype sequence, QList<StoryChoicePresentation> choices = {},
                             std::optional<QString> chosen = std::nullopt)
{
    StoryScenePresentation presentation;
    presentation.id = u"s-%1"_s.arg(sequence);
    presentation.sequence = sequence;
    presentation.narrative = u"The door creaks."_s;
    presentation.choices = std::move(choices);
    presentation.chosen = std::move(chosen);
    return presentation;
}

// Fills a label's text document and spaces its lines as a narrative's are.
void spaceLabelLines(QLabel &label)
{
    (void)label.heightForWidth(label.width());
    // QLabel keeps a document for plain text only when the text can be selected, and makes it when
    // it first has to lay the text out, which the measuring above forces. A label without
    // selectable text fails the check below.
    auto *document = label.findChild<QTextDocument *>();
    QVERIFY(document);
    QTextBlockFormat format;
    // Adds 5 pixels between lines, the distance that narrativesSpaceTheirLines() counts with.
    format.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    // Merging changes the line height alone and leaves the blocks' other settings as they were.
    cursor.mergeBlockFormat(format);
}

// `shown`'s text as a plain label with its settings, size and spaced lines draws it.
QImage drawnAsLabel(const QLabel &shown)
{
    QLabel direct;
    direct.setTextFormat(Qt::PlainText);
    direct.setWordWrap(true);
    // Copied for more than likeness: without selectable text the new label would have no document
    // for spaceLabelLines() to find.
    direct.setTextInteractionFlags(shown.textInteractionFlags());
    // The new label has no parent to inherit from, so font and palette must be handed over.
    direct.setFont(shown.font());
    direct.setPalette(shown.palette());
    direct.setText(shown.text());
    // The size has to be set before the lines are spaced, because the text is laid out for the
    // label's current width.
    direct.resize(shown.size());
    spaceLabelLines(direct);
    // A fixed pixel format, so that comparing two pictures compares their colours and not how they
    // are stored.
    return direct.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// A slot whose name ends in _data supplies the rows for the slot named without it. The class has
// no members, so each test builds what it needs and passes nothing to the next.
class tst_StoryReadPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limits();
    void illustrationTarget_data();
    void illustrationTarget();
    void toolsBar_data();
    void toolsBar();
    void toolsBarShowsItsEndFirst();
    void logStates_data();
    void logStates();
    void streamingGrowsInPlace();
    void aTurnChangesTheCardsInPlace();
    void whatIsPaintedMatchesAFreshPaint();
    void aFinishedTurnShowsEveryLine();
    void theNewestNarrativePaintsAsAnyOther_data();
    void theNewestNarrativePaintsAsAnyOther();
    void following_data();
    void following();
    void scrollingBackBuildsEarlierRows();
    void aStoryOpensOnItsNewestRows();
    void revealScene();
    void dividersAndIllustrationRow();
    void aStoryWithoutPicturesOffersNoIllustration();
    void sceneCard_data();
    void sceneCard();
    void choices();
    void choicesFollowTheTextSize();
    void draft_data();
    void draft();
    void aDraftPreparedWhileHiddenStartsAsANewOne_data();
    void aDraftPreparedWhileHiddenStartsAsANewOne();
    void aGrowingDraftBreaksAsTheWholeText();
    void narrativesSpaceTheirLines_data();
    void narrativesSpaceTheirLines();
    void canSubmit_data();
    void canSubmit();
    void composer();
    void composerFollowsThePalette();
    void dictationOwner();
    void keyboardReachesChoicesAndComposer();
    void tabFollowsTheScreen();
    void aFinishedTurnReadsItsScene();
    void aBegunStoryGoesOnFromItsOpeningChoice_data();
    void aBegunStoryGoesOnFromItsOpeningChoice();
};

void tst_StoryReadPane::limits()
{
    // The width grows with the text scale, 250 for each unit, up to 420: scale 2 would give 500
    // and is cut to 420, while 0.85 gives 212.5.
    QCOMPARE(StorySceneView::choiceColumnMinimumWidth(1), 250.0);
    QCOMPARE(StorySceneView::choiceColumnMinimumWidth(2), 420.0);
    QCOMPARE(StorySceneView::choiceColumnMinimumWidth(0.85), 212.5);
    // The three results fit the reader's height less 180, held between 0 and 420: 1000 leaves 820
    // and is cut to 420, 300 leaves 120, and 90 would be negative and gives 0.
    QCOMPARE(StoryReadPane::toolsViewportLimit(1000), 420.0);
    QCOMPARE(StoryReadPane::toolsViewportLimit(300), 120.0);
    QCOMPARE(StoryReadPane::toolsViewportLimit(90), 0.0);
}

void tst_StoryReadPane::illustrationTarget_data()
{
    QTest::addColumn<int>("scenes");
    QTest::addColumn<std::optional<QString>>("illustrating");
    QTest::addColumn<int>("expected");
    // With an empty list there is no row to point at, and -1 says so.
    QTest::newRow("no scenes") << 0 << std::optional<QString>() << -1;
    QTest::newRow("nothing illustrated") << 3 << std::optional<QString>() << 2;
    // The id of the second scene gives index 1, since scenes are numbered from 1 and the list from
    // 0.
    QTest::newRow("an earlier scene") << 3 << std::optional(u"s-2"_s) << 1;
    // An id that is not in the list falls back to the newest scene, as if nothing were being
    // illustrated.
    QTest::newRow("an unlisted scene") << 3 << std::optional(u"gone"_s) << 2;
}

void tst_StoryReadPane::illustrationTarget()
{
    QFETCH(int, scenes);
    QFETCH(std::optional<QString>, illustrating);
    QFETCH(int, expected);
    QList<StoryScenePresentation> list;
    for (int n = 1; n <= scenes; ++n)
        list.append(scene(n));
    QCOMPARE(StorySceneLog::illustrationTargetIndex(list, illustrating), expected);
}

void tst_StoryReadPane::toolsBar_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<bool>("exhausted");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<bool>("specialRow");
    QTest::addColumn<bool>("specialEnabled");
    QTest::addColumn<QString>("status");
    // Whether the composer exists at all. Only the finished story has none; an exhausted Special
    // takes away its own button and leaves the composer.
    QTest::addColumn<bool>("composer");
    QTest::newRow("no scenes") << u"blank"_s << false << false << false << false << QString() << true;
    QTest::newRow("finished") << u"ended"_s << false << true << false << false << QString() << false;
    QTest::newRow("special") << u"gifted"_s << false << false << true << true << u"Unlimited uses"_s << true;
    QTest::newRow("special exhausted") << u"gifted"_s << true << false << true << false << u"No uses left"_s << true;
}

void tst_StoryReadPane::toolsBar()
{
    QFETCH(QString, story);
    QFETCH(bool, exhausted);
    ReadFixture fixture(story);
    fixture.model.specialExhausted = exhausted;
    // The field was set after the pane had read the model, so the pane has to be told to read
    // again.
    Q_EMIT fixture.model.changed();
    StoryReadPane &pane = fixture.pane();
    QTEST(pane.completeNotice()->isVisible(), "notice");
    QTEST(pane.specialRow()->isVisible(), "specialRow");
    // For a finished story the pointer itself is null, so other code must test it before use.
    QTEST(pane.composer() != nullptr, "composer");
    // The button and its status text are compared only when the row shows; for the other stories
    // those two columns have no effect.
    if (pane.specialRow()->isVisible()) {
        QCOMPARE(pane.specialButton()->text(), u"Call the Wind"_s);
        QTEST(pane.specialButton()->isEnabled(), "specialEnabled");
        QTEST(pane.specialStatusLabel()->text(), "status");
    }
    if (pane.completeNotice()->isVisible())
        QCOMPARE(pane.findChild<QLabel *>(u"story-complete-text"_s)->text(),
                 u"Story complete. Branch from a recorded scene to explore another path."_s);
}

void tst_StoryReadPane::toolsBarShowsItsEndFirst()
{
    ReadFixture fixture(u"gifted"_s, {900, 300});
    // The reader has 300 points below the story commands.
    fixture.view.resize(900, 300 + fixture.view.storyToolbar()->height());
    StoryReadPane &pane = fixture.pane();
    fixture.settle();
    // A precondition: the tools must be taller than their viewport, or there would be nothing to
    // scroll.
    QVERIFY(pane.readerToolsHeight() > 120);
    // The limit for a reader 300 high: 300 less 180.
    QCOMPARE(pane.toolsViewport()->height(), 120);
    const QScrollBar *bar = pane.toolsViewport()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The bar stands at its end without any scrolling by the user, so the lower part of the tools
    // is what is seen first.
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_StoryReadPane::logStates_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<QString>("streamed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<bool>("illustrationError");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("draftState"); // empty: no draft
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("no scenes") << u"blank"_s << false << QString() << QString() << false << false << true << QString()
                               << QStringList();
    // A running turn replaces "No scenes yet" with the draft, even before any text has arrived.
    QTest::newRow("opening") << u"blank"_s << true << QString() << QString() << false << false << false
                             << u"Writing the opening…"_s << QStringList();
    QTest::newRow("draft kept") << u"voyage"_s << false << u"The hatch"_s << QString() << false << false << false
                                << u"Uncommitted draft"_s << QStringList();
    // With an error, both recoveries are offered, and the list gives the order in which
    // logStates() collects them.
    QTest::newRow("both recoveries") << u"voyage"_s << false << QString() << u"The narrator stopped."_s << true << true
                                     << false << QString()
                                     << QStringList{u"Continue Without Images"_s, u"Retry Scene"_s};
    QTest::newRow("images only") << u"voyage"_s << false << QString() << u"No picture."_s << false << true << false
                                 << QString() << QStringList{u"Continue Without Images"_s};
    // The half-written text stays on screen above the error and is marked as uncommitted.
    QTest::newRow("retry only") << u"voyage"_s << false << u"Half"_s << u"Cut off."_s << true << false << false
                                << u"Uncommitted draft"_s << QStringList{u"Retry Scene"_s};
    // The message contains a placeholder on purpose of the check: it must come out exactly as
    // given, with no argument put in its place.
    QTest::newRow("no recovery") << u"voyage"_s << false << QString() << u"%1 stays"_s << false << false << false
                                 << QString() << QStringList();
    // A stopped or undone turn: nothing failed, and the turn can still be repeated.
    QTest::newRow("stopped") << u"voyage"_s << false << QString() << QString() << true << true << false << QString()
                             << QStringList{u"Retry Scene"_s};
}

void tst_StoryReadPane::logStates()
{
    QFETCH(QString, story);
    QFETCH(QString, streamed);
    QFETCH(QString, error);
    QFETCH(QString, draftState);
    QFETCH(QStringList, buttons);
    ReadFixture fixture(story);
    QFETCH(bool, generating);
    // These flags are plain fields. They are set before the two setters further down, whose notice
    // makes the log read the whole state.
    fixture.model.generating = generating;
    QFETCH(bool, retryable);
    fixture.model.retryable = retryable;
    QFETCH(bool, illustrationError);
    fixture.model.illustrationError = illustrationError;
    fixture.model.setStreamingNarrative(streamed);
    // An empty text in the data stands for no error at all.
    fixture.model.setErrorMessage(error.isEmpty() ? std::nullopt : std::optional(error));
    StorySceneLog &log = fixture.log();
    QTEST(log.emptyState()->isVisible(), "empty");
    if (log.emptyState()->isVisible()) {
        const auto *title = log.emptyState()->findChild<QLabel *>(u"story-log-empty-title"_s);
        QVERIFY(title);
        QCOMPARE(title->text(), u"No scenes yet"_s);
    }
    QCOMPARE(log.draft()->isVisible(), !draftState.isEmpty());
    if (!draftState.isEmpty())
        QCOMPARE(log.draft()->stateLabel()->text(), draftState);
    // The banner has two reasons to show: an error, or a turn that can be repeated while none is
    // running. In the second case it holds the button without any error text.
    QCOMPARE(log.errorBanner()->isVisible(), !error.isEmpty() || (retryable && !generating));
    QCOMPARE(log.errorLabel()->isVisible(), !error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(log.errorLabel()->text(), error);
        // The error is also spoken, in the words that are shown.
        QCOMPARE(AccessibilityAnnouncement::lastText(log), error);
        // Below the draft, and scrolled into view while following.
        if (log.draft()->isVisible())
            QVERIFY(log.errorBanner()->y() > log.draft()->y());
        // An error that arrives while the log follows must be scrolled into view, not left below
        // the edge.
        QVERIFY(fixture.atBottom());
    }
    QStringList shown;
    // Collects the visible buttons in this fixed order, so the expected lists name "Continue
    // Without Images" first.
    for (QPushButton *button : {log.continueWithoutImagesButton(), log.retrySceneButton()}) {
        if (button->isVisible())
            shown.append(button->text());
    }
    QCOMPARE(shown, buttons);
}

void tst_StoryReadPane::streamingGrowsInPlace()
{
    ReadFixture fixture;
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(u"The"_s);
    QVERIFY(fixture.draftEndShown());
    StorySceneLog &log = fixture.log();
    // Kept as pointers: comparing them later shows that the same card objects are still there,
    // which comparing texts could not.
    const QList<StorySceneView *> cards = log.sceneCards();
    QLabel *narrative = log.draft()->narrativeLabel();
    QCOMPARE(cards.size(), 24); // only the newest rows are built for a long story
    fixture.model.setStreamingNarrative(u"The hatch opens"_s);
    QCOMPARE(log.sceneCards(), cards);
    // The label too must be the same object, with only its text replaced.
    QCOMPARE(log.draft()->narrativeLabel(), narrative);
    QCOMPARE(narrative->text(), u"The hatch opens"_s);
    QCOMPARE(log.draft()->stateLabel()->text(), u"Writing the next scene…"_s);
    QVERIFY(fixture.atBottom());
    // Lines that grow the draft by less than a screen scroll what is shown along with them.
    fixture.model.setStreamingNarrative(longNarrative(3));
    QVERIFY(fixture.draftEndShown());
}

// A turn that starts or ends changes what the cards show in place: no card or narrative is made
// again, the latest alone loses its illustration row and gets it back, and the story's cards are
// not all read again (a long story would make each of them anew).
void tst_StoryReadPane::aTurnChangesTheCardsInPlace()
{
    ReadFixture fixture;
    StorySceneLog &log = fixture.log();
    const QList<StorySceneView *> cards = log.sceneCards();
    // Reads the parts from the cards afresh at each call, so a part that was made again appears as
    // a different pointer. The illustrate button is left out because it goes and comes back with
    // the turn.
    const auto widgets = [&cards] {
        QList<QWidget *> kept;
        for (StorySceneView *card : cards) {
            kept << card->headingLabel() << card->narrativeLabel() << card->branchButton();
            for (QPushButton *choice : card->choiceButtons())
                kept << choice;
        }
        return kept;
    };
    const QList<QWidget *> before = widgets();
    // A signal spy cannot be copied, so the list holds pointers. The order is that of the cards,
    // and the last spy belongs to the latest card.
    std::vector<std::unique_ptr<QSignalSpy>> remade;
    for (StorySceneView *card : cards)
        remade.push_back(std::make_unique<QSignalSpy>(card, &StorySceneView::rebuilt));
    StorySceneView &latest = *cards.last();
    // What the turn is going to take away or disable must be there at the start.
    QVERIFY(latest.illustrateButton());
    QCOMPARE(latest.choiceButtons().size(), 2);
    // Counts how often the model was asked for its scenes; a turn must leave this number as it is.
    const int reads = fixture.model.scenePresentationReads;
    // No narrative takes another width, which would break its lines anew; while a turn starts,
    // none is even squeezed or stretched on the way.
    struct Resizes : QObject {
        // Counts all resizes of the narrative labels, while `widths` counts just those that change
        // the width and so break the lines anew.
        int count = 0;
        int widths = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize) {
                const auto *resize = static_cast<QResizeEvent *>(event);
                ++count;
                // Adds 1 when the width differs and 0 when only the height does.
                widths += resize->size().width() != resize->oldSize().width();
            }
            // The event goes on to the label; the filter only counts.
            return false;
        }
    } resizes;
    // The filter object is declared after the fixture and destroyed before it, and Qt stops using
    // a filter that has been destroyed.
    for (StorySceneView *card : cards)
        card->narrativeLabel()->installEventFilter(&resizes);

    QWidget *viewport = log.scrollView()->viewport();
    // Counts a card as in view up to one viewport height beyond either edge. With a viewport 600
    // high, a card 200 high whose top is at -700 ends at -500 and still counts; one ending at -650
    // does not.
    const auto inView = [viewport](const QWidget *card) {
        const int top = card->mapTo(viewport, QPoint()).y();
        return top + card->height() >= -viewport->height() && top <= 2 * viewport->height();
    };
    // The oldest card made must lie outside that margin, or the last part of this test would have
    // no card that is still waiting for its state.
    QVERIFY(!inView(cards.first()));
    // Called once with the turn running and once after it. The spies and counters keep adding up
    // over both calls.
    const auto check = [&](bool generating) {
        fixture.settle();
        QCOMPARE(log.sceneCards(), cards);
        QCOMPARE(widgets(), before);
        // The illustrate button exists only between turns, whereas the choices and the branch
        // button stay and are merely disabled.
        QCOMPARE(latest.illustrateButton() != nullptr, !generating);
        for (QPushButton *choice : latest.choiceButtons())
            QCOMPARE(choice->isEnabled(), !generating);
        // Cards out of view take the turn's states when they come into view.
        for (StorySceneView *card : cards) {
            if (inView(card))
                QCOMPARE(card->branchButton()->isEnabled(), !generating);
        }
        // Covers every card but the latest: none of them may report a rebuild, in either call.
        for (std::size_t index = 0; index + 1 < remade.size(); ++index)
            QCOMPARE(remade.at(index)->count(), 0);
        // The latest card is rebuilt once as the turn starts and once as it ends, so the total is
        // 1 in the first call and 2 in the second.
        QCOMPARE(remade.back()->count(), generating ? 1 : 2);
        QCOMPARE(fixture.model.scenePresentationReads, reads);
        QCOMPARE(resizes.widths, 0);
        // As the turn starts not even a height may change. After it has ended only the widths are
        // still held to zero.
        if (generating)
            QCOMPARE(resizes.count, 0);
    };
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(QString());
    // The first text arrives after the start was already announced with an empty narrative; it
    // must not cause a second rebuild.
    fixture.model.setStreamingNarrative(u"The hatch"_s);
    check(true);
    fixture.model.generating = false;
    fixture.model.setStreamingNarrative(QString());
    check(false);

    // While a turn runs, the first card comes into view with its Branch from Here disabled.
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(QString());
    fixture.settle();
    // This card is out of view, so it has not yet taken the state of the running turn.
    QVERIFY(cards.first()->branchButton()->isEnabled());
    // Scrolling to the top brings the card into view, and that is what makes it take the state.
    log.scrollView()->verticalScrollBar()->setValue(0);
    fixture.settle();
    QVERIFY(!cards.first()->branchButton()->isEnabled());
}

// The log paints only what a change touched: the draft's new lines, a card's changed part, what
// a scroll uncovers. What is on screen after a whole turn is what painting it afresh gives.
void tst_StoryReadPane::whatIsPaintedMatchesAFreshPaint()
{
    ReadFixture fixture;
    QWidget *viewport = fixture.log().scrollView()->viewport();
    // The comparison needs the window's own pixels, which can be read only when the platform draws
    // the window into a QImage.
    if (!dynamic_cast<QImage *>(fixture.view.backingStore()->paintDevice()))
        QSKIP("this platform's window keeps no picture of what it shows");
    // Compares what the window has on screen with a full new painting of the view, inside the
    // log's viewport only. `when` names the step in the failure message.
    const auto compare = [&](const char *when) {
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::processEvents();
        // Asked for each time: the window makes its picture anew when it is resized.
        const QImage *onScreen = dynamic_cast<QImage *>(fixture.view.backingStore()->paintDevice());
        QVERIFY(onScreen);
        // The busy indicator moves by itself between two paints.
        const QProgressBar *busy = fixture.log().draft()->progress();
        // An invisible indicator gives an empty rectangle, and filling that changes nothing.
        const QRect moving = busy->isVisible() ? QRect(busy->mapTo(&fixture.view, QPoint()), busy->size()) : QRect();
        const QRect area(viewport->mapTo(&fixture.view, QPoint()), viewport->size());
        // Blackens the indicator in both pictures and cuts out the viewport. The picture is taken
        // by value, so the window's own image is not painted on.
        const auto shown = [&](QImage image) {
            image = image.convertToFormat(QImage::Format_RGB32);
            QPainter blank(&image);
            blank.fillRect(moving, Qt::black);
            // The painter has to let go of the image before it is copied.
            blank.end();
            // Copied in the picture's own pixels, which a scaled screen has more of.
            const qreal ratio = image.devicePixelRatio();
            // The painter above works in the view's coordinates, but copy() takes real pixels: at
            // a ratio of 2, an area starting at (10, 50) is cut from (20, 100).
            return image.copy(QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
        };
        // grab() paints the whole view into a picture of its own and leaves the window's image as
        // it was.
        const QImage fresh = shown(fixture.view.grab().toImage());
        const QImage kept = shown(*onScreen);
        if (kept != fresh) {
            // On a difference both pictures are left in the temporary directory, so that they can
            // be looked at.
            fresh.save(QDir::temp().filePath(u"read-pane-fresh.png"_s));
            kept.save(QDir::temp().filePath(u"read-pane-kept.png"_s));
        }
        QVERIFY2(kept == fresh, when);
    };
    compare("opened");
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(QString());
    compare("turn started");
    QString narrative;
    // The text grows in 40 small steps, each with time to paint. Every tenth step is compared, so
    // damage left by a partial paint has several steps in which to pile up.
    for (int chunk = 1; chunk <= 40; ++chunk) {
        narrative += u"The hatch gives way and cold air rises from the hold. "_s;
        fixture.model.setStreamingNarrative(narrative);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (chunk % 10 == 0)
            compare(qPrintable(u"chunk %1"_s.arg(chunk)));
    }
    fixture.model.generating = false;
    fixture.model.setStreamingNarrative(QString());
    compare("turn ended");
}

// A turn ends as the coordinator ends it: the scene committed, the live text cleared, the turn
// over. In the frame that follows, every card has the height its text needs, the newest too,
// with the earlier latest card grown by the line that records the choice taken.
void tst_StoryReadPane::aFinishedTurnShowsEveryLine()
{
    ReadFixture fixture;
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(QString());
    fixture.settle();
    // A copy of the selected story; nothing reaches the model until replaceStory().
    StoryDocument story = *fixture.model.selectedStory();
    // The card that was the latest now gains a "You chose" line and has to grow while the new card
    // is added below it.
    story.scenes.last().chosen = story.scenes.last().choices.constFirst().text;
    StoryScene next;
    // Repeated 60 times, the text is much longer than any other scene's, so a height kept from
    // before would cut it visibly.
    next.narration = u"The hatch gives way and cold air rises from the hold. "_s.repeated(60);
    next.choices = {StoryChoice{u"Go below"_s, std::nullopt, {}}};
    story.scenes.append(next);
    fixture.model.setStreamingNarrative(next.narration);
    fixture.settle();
    // The order matters: the scene is in the story while the draft still shows the same text, then
    // the draft is emptied, and the turn is over last. The field says nothing by itself, hence the
    // signal.
    fixture.model.replaceStory(story);
    fixture.model.setStreamingNarrative(QString());
    fixture.model.generating = false;
    Q_EMIT fixture.model.changed();
    // A single pass on purpose of the check: the heights must be right in the next frame, and
    // settle() would hide a late correction.
    QCoreApplication::processEvents();

    const QList<StorySceneView *> cards = fixture.log().sceneCards();
    QCOMPARE(cards.last()->narrativeLabel()->text(), next.narration);
    for (StorySceneView *card : cards) {
        const QLabel *narrative = card->narrativeLabel();
        // The height a label has must be the height its text needs at the width it has. The next
        // line asks the same of the whole card.
        QCOMPARE(narrative->height(), narrative->heightForWidth(narrative->width()));
        QCOMPARE(card->height(), card->heightForWidth(card->width()));
        // Nor is its row cut short by the rows around it.
        const QWidget *rows = card->parentWidget()->parentWidget();
        QVERIFY(card->mapTo(rows, QPoint(0, card->height())).y() <= rows->height());
    }
}

// A narrative paints from a picture of itself. What it shows is what a label with the same text
// and settings draws directly: as the story opens, after a change of palette, and after a new
// text of the same size.
void tst_StoryReadPane::theNewestNarrativePaintsAsAnyOther_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("newText");
    QTest::newRow("opened") << false << false;
    QTest::newRow("dark palette") << true << false;
    QTest::newRow("new text") << false << true;
}

void tst_StoryReadPane::theNewestNarrativePaintsAsAnyOther()
{
    QFETCH(bool, dark);
    QFETCH(bool, newText);
    ReadFixture fixture;
    QLabel *newest = fixture.log().sceneCards().last()->narrativeLabel();
    (void)newest->grab();
    // Kept so that the application's palette, which all windows share, can be put back.
    const QPalette before = QApplication::palette();
    if (dark) {
        QPalette palette = before;
        palette.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1e));
        palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
        QApplication::setPalette(palette);
        fixture.settle();
    }
    // Taken after the palette change and before the new text, so the check below covers the text
    // alone.
    const QSize size = newest->size();
    if (newText) {
        StoryDocument story = *fixture.model.selectedStory();
        // Both words have four letters and the text must keep its size. A picture renewed only
        // when the size changes would still show the old word.
        story.scenes.last().narration.replace(u"tide"_s, u"wind"_s);
        fixture.model.replaceStory(story);
        fixture.settle();
        QVERIFY(newest->text().contains(u"wind"_s));
    }
    QCOMPARE(newest->size(), size);
    const QImage shown = newest->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Drawn while the changed palette is still set, since the comparison label copies its palette
    // from the narrative.
    const QImage drawn = drawnAsLabel(*newest);
    // Put back before the pictures are compared, because a failed comparison leaves the function
    // at once.
    QApplication::setPalette(before);
    QCOMPARE(shown, drawn);
    // The corner pixel is background, so this shows that the dark palette really reached the
    // picture and the two did not merely agree on the old colours.
    if (dark)
        QCOMPARE(shown.pixelColor(0, 0), QColor(0x1c, 0x1c, 0x1e));
}

void tst_StoryReadPane::following_data()
{
    // `gesture` is how the user leaves the newest scene and `then` is what happens next; the two
    // results are read after both.
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("following");
    QTest::addColumn<bool>("atBottom");
    QTest::newRow("wheel up, more text") << u"wheel"_s << u"stream"_s << false << false;
    QTest::newRow("scroll bar press, new error") << u"bar"_s << u"error"_s << false << false;
    QTest::newRow("Up, new scene") << u"up"_s << u"scene"_s << false << false;
    QTest::newRow("Home") << u"home"_s << u"stream"_s << false << false;
    QTest::newRow("Page Up") << u"pageUp"_s << u"stream"_s << false << false;
    // Reaching the bottom again by hand does not turn following back on, so the log is at its end
    // and yet not following.
    QTest::newRow("scrolling down resumes nothing") << u"wheel"_s << u"scrollDown"_s << false << true;
    // This row and the next two hold the ways back to following: the button, the start of a new
    // turn, and opening a story.
    QTest::newRow("Return to Latest") << u"wheel"_s << u"return"_s << true << true;
    QTest::newRow("next turn") << u"wheel"_s << u"turn"_s << true << true;
    QTest::newRow("another story") << u"wheel"_s << u"story"_s << true << true;
}

void tst_StoryReadPane::following()
{
    QFETCH(QString, gesture);
    QFETCH(QString, then);
    ReadFixture fixture;
    // Every row starts at the newest scene with the button hidden.
    QVERIFY(fixture.atBottom());
    QVERIFY(!fixture.log().returnToLatestButton()->isVisible());
    QScrollArea *scroll = fixture.log().scrollView();
    if (gesture == u"wheel") {
        const QPoint at = scroll->viewport()->rect().center();
        // An angle of 120 is one notch of a wheel, and positive values scroll up.
        QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &wheel);
    } else if (gesture == u"bar") {
        // The press lands near the top of the bar, while the slider stands at the bottom, so it
        // moves the log up.
        QTest::mousePress(&fixture.bar(), Qt::LeftButton, {}, {2, 4});
        QTest::mouseRelease(&fixture.bar(), Qt::LeftButton, {}, {2, 4});
    } else {
        scroll->setFocus();
        const Qt::Key key = gesture == u"up" ? Qt::Key_Up : gesture == u"home" ? Qt::Key_Home : Qt::Key_PageUp;
        // The key goes to the widget that really has the focus, as it would from a keyboard.
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    fixture.settle();
    // The gesture alone must end following, before anything else has happened.
    QVERIFY(!fixture.view.isFollowing());
    QVERIFY(fixture.log().returnToLatestButton()->isVisible());
    // The reader has gone back to older scenes.
    fixture.bar().setValue(fixture.bar().maximum() / 2);
    fixture.settle();

    if (then == u"stream") {
        fixture.model.setStreamingNarrative(u"More narration arrives."_s);
    } else if (then == u"error") {
        fixture.model.setErrorMessage(u"The narrator stopped."_s);
    } else if (then == u"scene") {
        StoryDocument story = *fixture.model.selectedStory();
        // The added scene is a copy of the last one with a text of its own.
        story.scenes.append(story.scenes.last());
        story.scenes.last().narration = longNarrative(31);
        story.updatedAt += 1;
        fixture.model.replaceStory(story);
    } else if (then == u"scrollDown") {
        fixture.bar().setValue(fixture.bar().maximum());
    } else if (then == u"return") {
        fixture.log().returnToLatestButton()->click();
    } else if (then == u"turn") {
        // Starting a turn is enough to follow again; no text has to arrive.
        fixture.model.generating = true;
        Q_EMIT fixture.model.changed();
    } else if (then == u"story") {
        // Goes to another story and back, so the log opens the first story anew.
        fixture.model.selectStory(u"ended"_s);
        fixture.model.selectStory(u"voyage"_s);
    }
    QTEST(fixture.view.isFollowing(), "following");
    QTEST(fixture.atBottom(), "atBottom");
    // The button shows exactly when the log does not follow.
    QCOMPARE(fixture.log().returnToLatestButton()->isVisible(), !fixture.view.isFollowing());
}

void tst_StoryReadPane::scrollingBackBuildsEarlierRows()
{
    ReadFixture fixture;
    QCOMPARE(fixture.log().sceneCards().size(), 24);
    QWidget *content = fixture.log().scrollView()->widget();
    // The row around the oldest card made so far; it serves as the mark whose place on screen must
    // not move.
    QWidget *oldest = fixture.log().sceneCards().first()->parentWidget();
    const int before = oldest->mapTo(content, QPoint()).y();
    // Without this the log would return to its newest scene and undo the scrolling.
    fixture.view.setFollowing(false);
    fixture.bar().setValue(10);
    // Coming near the top makes some rows within the same call, with no event handled in between.
    QVERIFY(fixture.log().sceneCards().size() > 24);
    // What was in view stays where it was, as the rest of the rows are made.
    QCOMPARE(oldest->mapTo(content, QPoint()).y() - fixture.bar().value(), before - 10);
    // The remaining rows come in later passes until all 30 scenes have a card, and the mark is
    // checked again after them.
    QTRY_COMPARE(fixture.log().sceneCards().size(), 30);
    QCOMPARE(oldest->mapTo(content, QPoint()).y() - fixture.bar().value(), before - 10);
    fixture.settle();
    // Once more after the last layout requests, which could still change heights above the mark.
    QCOMPARE(oldest->mapTo(content, QPoint()).y() - fixture.bar().value(), before - 10);
}

// A long story opens on its newest scenes, made in the pass that selects it; the earlier rows of
// the batch follow in the next passes, above them, while the newest stay in view, each card made
// once and the Tab order following.
void tst_StoryReadPane::aStoryOpensOnItsNewestRows()
{
    // Starts on another story, so that the long one is opened in a log already on screen.
    ReadFixture fixture(u"ended"_s);
    StorySceneLog &log = fixture.log();
    fixture.model.selectStory(u"voyage"_s);
    // Read with no event handled since the selection, so these are the cards made during the call
    // itself.
    const QList<StorySceneView *> first = log.sceneCards();
    QVERIFY(!first.isEmpty());
    QVERIFY(first.size() < 24);
    QVERIFY(log.isMakingRows());
    // The newest scene is among the first cards, although the rest of the batch is still to come.
    QCOMPARE(first.last()->inputs().scene.sequence, 30);
    QVERIFY(fixture.atBottom());
    QTRY_VERIFY(!log.isMakingRows());
    const QList<StorySceneView *> all = log.sceneCards();
    QCOMPARE(all.size(), 24);
    // The first cards are still the same objects and now form the end of the list: the later ones
    // were put above them.
    QCOMPARE(all.mid(all.size() - first.size()), first);
    // The batch holds the newest 24 of 30 scenes, so it begins with number 30 - 24 + 1 = 7.
    QCOMPARE(all.first()->inputs().scene.sequence, 7);
    QVERIFY(fixture.atBottom());
    // The Tab order runs through every card made, oldest first.
    fixture.settle();
    QWidget *stop = log.scrollView();
    QList<QWidget *> reached;
    // The focus chain runs through all widgets of the window, labels too, and closes into a ring,
    // so the walk needs a limit.
    for (int step = 0; step < 200 && stop; ++step) {
        stop = stop->nextInFocusChain();
        if (stop == all.first()->branchButton() || stop == all.last()->branchButton())
            reached.append(stop);
    }
    // The oldest card comes before the newest, although it was made after it.
    QCOMPARE(reached, (QList<QWidget *>{all.first()->branchButton(), all.last()->branchButton()}));
}

void tst_StoryReadPane::revealScene()
{
    ReadFixture fixture;
    // A scene older than the built rows is built and shown at the top.
    fixture.view.revealScene(2);
    fixture.settle();
    // Showing an older scene ends following, or the log would go straight back to the newest.
    QVERIFY(!fixture.view.isFollowing());
    // A request that has been carried out is cleared.
    QVERIFY(!fixture.view.sceneToReveal());
    // Index 1 is scene 2 only because all 30 cards now exist; in the first batch it would be scene
    // 8.
    StorySceneView *second = fixture.log().sceneCards().at(1);
    QCOMPARE(fixture.log().sceneCards().size(), 30);
    QCOMPARE(second->inputs().scene.sequence, 2);
    // The bar's value is the content position at the top of the viewport, so equality means that
    // the card begins exactly there.
    QCOMPARE(second->mapTo(fixture.log().scrollView()->widget(), QPoint()).y(), fixture.bar().value());

    // An unknown scene leaves the log where it is and keeps the request.
    const int before = fixture.bar().value();
    fixture.view.revealScene(99);
    fixture.settle();
    // The request stays, so the scene can still be shown if it appears later.
    QCOMPARE(fixture.view.sceneToReveal(), std::optional<qsizetype>(99));
    QCOMPARE(fixture.bar().value(), before);

    // Asked while another pane shows: handled when the log comes on screen.
    ReadFixture later;
    later.view.setPane(StoryReaderPane::ledger);
    // No other call brings the Read pane back, so the request itself has to lead there before it
    // can be cleared.
    later.view.revealScene(29);
    later.settle();
    QVERIFY(!later.view.sceneToReveal());
    QVERIFY(!later.view.isFollowing());
}

void tst_StoryReadPane::dividersAndIllustrationRow()
{
    ReadFixture fixture(u"ended"_s);
    fixture.model.generatingImage = true;
    // Names the first of the two scenes by its id, which is the story's id and the scene's number.
    fixture.model.illustratingID = u"ended-1"_s;
    Q_EMIT fixture.model.changed();
    const QList<StorySceneView *> cards = fixture.log().sceneCards();
    QCOMPARE(cards.size(), 2);
    // The list of dividers runs parallel to the rows; the first row has nothing above it to be
    // divided from, so its entry is null.
    QCOMPARE(fixture.log().rowDividers().first(), nullptr);
    QVERIFY(fixture.log().rowDividers().last() != nullptr);
    // Progress on the illustrated (earlier) row only; that row shows none since it is not latest.
    QVERIFY(cards.first()->inputs().isGeneratingImage);
    QVERIFY(!cards.last()->inputs().isGeneratingImage);
}

void tst_StoryReadPane::aStoryWithoutPicturesOffersNoIllustration()
{
    ReadFixture fixture(u"gifted"_s);
    // Shows that the button is offered by default, when the story carries no such setting.
    QVERIFY(fixture.log().sceneCards().last()->illustrateButton());
    StoryDocument story = *fixture.model.selectedStory();
    // Only the boolean value false switches illustrations off.
    story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
    fixture.model.replaceStory(story);
    QVERIFY(!fixture.log().sceneCards().last()->illustrateButton());
    // The text "false" is not the switch.
    story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(u"false"_s));
    fixture.model.replaceStory(story);
    // With a text in its place the setting counts as absent and the button returns.
    QVERIFY(fixture.log().sceneCards().last()->illustrateButton());
}

void tst_StoryReadPane::sceneCard_data()
{
    QTest::addColumn<bool>("bytes");
    QTest::addColumn<bool>("url");
    QTest::addColumn<bool>("latest");
    QTest::addColumn<bool>("canGenerate");
    QTest::addColumn<bool>("generatingImage");
    // With a picture the button offers to replace it; without one only the latest scene offers to
    // make one.
    QTest::addColumn<QString>("row"); // the illustration row's button, empty: none
    QTest::newRow("bytes and URL") << true << true << true << true << false << u"Replace Illustration"_s;
    QTest::newRow("URL only") << false << true << true << true << false << u"Replace Illustration"_s;
    QTest::newRow("no picture, latest") << false << false << true << true << false << u"Illustrate Scene"_s;
    QTest::newRow("no picture, earlier") << false << false << false << true << false << QString();
    // While this card's picture is being made, the row holds the progress text and Cancel in place
    // of the illustrate button.
    QTest::newRow("illustrating") << false << false << true << false << true << u"Cancel"_s;
    // Nothing can be started and this card is not the one being illustrated, so it has neither
    // button.
    QTest::newRow("busy elsewhere") << false << false << true << false << false << QString();
}

void tst_StoryReadPane::sceneCard()
{
    QFETCH(bool, bytes);
    QFETCH(bool, url);
    QFETCH(QString, row);
    StorySceneView::Inputs inputs;
    inputs.scene = scene(12);
    if (bytes)
        inputs.scene.imageData = pngBytes();
    if (url)
        inputs.scene.imageURL = QUrl(u"https://images.example/12.png"_s);
    QFETCH(bool, latest);
    inputs.isLatest = latest;
    QFETCH(bool, canGenerate);
    inputs.canGenerateImage = canGenerate;
    QFETCH(bool, generatingImage);
    inputs.isGeneratingImage = generatingImage;
    QStringList calls;
    // The callbacks are given by position: the second is illustrating and the third cancelling.
    // The first, for a choice, and the last are empty, since this test does not use them.
    StorySceneView card(inputs, {{}, [&] { calls << u"illustrate"_s; }, [&] { calls << u"cancel"_s; }, {}});
    QCOMPARE(card.headingLabel()->text(), u"Scene 12"_s);
    // Bytes or an address alone is enough for the picture's button to exist.
    QCOMPARE(card.imageButton() != nullptr, bytes || url);
    // The viewer is tested only with bytes, so that no row has to wait for something to load from
    // an address.
    if (bytes) {
        // The picture may be ready only later, so the test waits for it before clicking.
        QTRY_VERIFY(card.imageButton()->hasPicture());
        card.imageButton()->click();
        QVERIFY(card.lightbox());
        QCOMPARE(card.lightbox()->item.image.data, inputs.scene.imageData);
        // Holds also for the row that has both: when the bytes are there, the address is not
        // passed on.
        QCOMPARE(card.lightbox()->item.image.url, std::nullopt);
        // The scene names no type; it is found from the PNG data.
        QCOMPARE(card.lightbox()->item.image.mimeType, std::optional(u"image/png"_s));
        QCOMPARE(card.lightbox()->title, std::optional(u"Scene illustration"_s));
        QDialog *viewer = nullptr;
        // The viewer is a window of its own and not a child to be found in the card, so it is
        // looked up by name among the top-level windows.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == u"story-scene-lightbox"_s && widget->isVisible())
                viewer = qobject_cast<QDialog *>(widget);
        }
        QVERIFY(viewer);
        viewer->reject();
        // Closing the dialog must also clear the card's record of it.
        QVERIFY(!card.lightbox());
    }
    if (row == u"Cancel") {
        QCOMPARE(card.illustratingLabel()->text(), u"Illustrating scene…"_s);
        card.cancelImageButton()->click();
        // Comparing the whole list shows that the one callback ran once and the other did not run.
        QCOMPARE(calls, QStringList{u"cancel"_s});
    } else if (!row.isEmpty()) {
        QCOMPARE(card.illustrateButton()->text(), row);
        card.illustrateButton()->click();
        QCOMPARE(calls, QStringList{u"illustrate"_s});
    } else {
        QVERIFY(!card.illustrateButton() && !card.cancelImageButton());
    }
}

void tst_StoryReadPane::choices()
{
    // Each choice has an id, a text, whether it can be taken, and an optional reason why not. The
    // three cover an open one, a locked one with a reason and a locked one without.
    const QList<StoryChoicePresentation> offered{{u"c0"_s, u"Open the hatch"_s, true, std::nullopt},
                                                 {u"c1"_s, u"Pick the lock"_s, false, u"Needs a key"_s},
                                                 {u"c2"_s, u"Wait"_s, false, std::nullopt}};
    // The flags are given by position. The first says that this is the latest scene and the second
    // that a turn is being written.
    StorySceneView::Inputs inputs{scene(1234, offered), true, true, false, true, true, false};
    QList<StoryChoicePresentation> chosen;
    StorySceneView latest(inputs, {[&](const StoryChoicePresentation &choice) { chosen << choice; }, {}, {}, {}});
    // No digit grouping in the heading; the branch button is there but disabled.
    QCOMPARE(latest.headingLabel()->text(), u"Scene 1234"_s);
    QVERIFY(!latest.branchButton()->isEnabled());
    QCOMPARE(latest.branchButton()->accessibleName(), u"Branch from scene 1234"_s);
    const QList<QPushButton *> buttons = latest.choiceButtons();
    QCOMPARE(buttons.size(), 3);
    // While a turn is written every choice is disabled and keeps its hint.
    for (QPushButton *button : buttons)
        QVERIFY(!button->isEnabled());
    QCOMPARE(buttons.at(0)->accessibleName(), u"1. Open the hatch"_s);
    QCOMPARE(buttons.at(0)->accessibleDescription(), u"Continues the story"_s);
    QCOMPARE(buttons.at(1)->accessibleDescription(), u"Needs a key"_s);
    QVERIFY(buttons.at(1)->text().contains(u"Needs a key"_s));
    // Without a reason of its own, a locked choice is described by a standard sentence.
    QCOMPARE(buttons.at(2)->accessibleDescription(), u"This choice is locked"_s);
    // Choices are numbered from 1, and two spaces separate the number from the text.
    QCOMPARE(buttons.at(2)->text(), u"3  Wait"_s);

    inputs.isGenerating = false;
    latest.setInputs(inputs);
    // The buttons are asked for again after setInputs(), because the card may have made new ones.
    QVERIFY(latest.choiceButtons().at(0)->isEnabled());
    // The end of the turn frees only the choices that were open; a locked one stays disabled.
    QVERIFY(!latest.choiceButtons().at(1)->isEnabled());
    latest.choiceButtons().at(0)->click();
    // The callback gets the presentation that was offered, complete with its id.
    QCOMPARE(chosen, QList{offered.at(0)});

    // Earlier scenes never show their choices; "You chose" only with a recorded action.
    for (const std::optional<QString> &action : {std::optional<QString>(), std::optional(QString())}) {
        // Runs for no recorded action and for an empty one: neither may produce a "You chose"
        // line.
        StorySceneView earlier({scene(3, offered, action), false, false, false, true, true, true}, {});
        QVERIFY(earlier.choiceButtons().isEmpty());
        QVERIFY(!earlier.chosenLabel());
        QVERIFY(earlier.branchButton()->isEnabled());
    }
    StorySceneView taken({scene(3, offered, u"Row on"_s), false, false, false, true, true, true}, {});
    QCOMPARE(taken.chosenLabel()->accessibleName(), u"You chose: Row on"_s);
}

// At 200 % text the choices are set at 200 % as the scene's text is, also those made after the
// card is in its window (a new turn's).
void tst_StoryReadPane::choicesFollowTheTextSize()
{
    // A store of its own, so that the user's settings are neither read nor changed. It is declared
    // before the window and outlives it.
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    // Set before the modifier is made, so that the window has the doubled size from the start.
    defaults->setDouble(textscale::defaultsKey(), 2.0);
    QWidget window;
    new AppTextSizeModifier(window, *defaults);
    auto *layout = new QVBoxLayout(&window);
    const QList<StoryChoicePresentation> offered{{u"c0"_s, u"Open the hatch"_s, true, std::nullopt}};
    StorySceneView::Inputs inputs{scene(7, offered), true, false, false, true, true, false};
    auto *latest = new StorySceneView(inputs, {});
    layout->addWidget(latest);
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // In pixels, as the styles set it (a point size reads -1 for every such font).
    const int body = ScaledTextStyleFont::font(TextStyle::body, 2.0).pixelSize();
    // Pins the doubled size to a number, so that the comparisons below cannot pass with two
    // equally unscaled fonts.
    QCOMPARE(body, 26);
    QCOMPARE(latest->narrativeLabel()->font().pixelSize(), body);
    QCOMPARE(latest->choiceButtons().value(0)->font().pixelSize(), body);
    // Another choice with another id, so its button is made when the window is already shown and
    // scaled.
    inputs.scene = scene(7, {{u"c1"_s, u"Climb the stair"_s, true, std::nullopt}});
    latest->setInputs(inputs);
    QCOMPARE(latest->choiceButtons().value(0)->font().pixelSize(), body);

    // A card built in a row of its own and moved into the shown log, as the log builds them.
    auto *row = new QWidget;
    (new QVBoxLayout(row))->addWidget(new StorySceneView(inputs, {}, row));
    layout->addWidget(row);
    // A widget added to a window that is already visible stays hidden until it is shown.
    row->show();
    const QList<QPushButton *> moved = row->findChild<StorySceneView *>()->choiceButtons();
    QCOMPARE(moved.value(0)->font().pixelSize(), body);
    QCOMPARE(row->findChild<StorySceneView *>()->narrativeLabel()->font().pixelSize(), body);
}

void tst_StoryReadPane::draft_data()
{
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<QString>("narrative");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("value");
    // While the turn writes, its text is not read: the finished scene is spoken once, whole.
    QTest::newRow("opening, no text") << true << true << QString() << u"Writing the opening…"_s
                                      << u"Waiting for narrative text…"_s << QString();
    QTest::newRow("next scene") << true << false << u"Wind"_s << u"Writing the next scene…"_s << u"Wind"_s << QString();
    // Once no turn is running the `opening` flag has no effect: the state is "Uncommitted draft"
    // although the flag is set, and now the text can be read.
    QTest::newRow("left after a turn") << false << true << u"Half a"_s << u"Uncommitted draft"_s << u"Half a"_s
                                       << u"Half a"_s;
}

void tst_StoryReadPane::draft()
{
    QFETCH(bool, generating);
    QFETCH(bool, opening);
    QFETCH(QString, narrative);
    StreamingStoryDraft draft;
    draft.setInputs(narrative, generating, opening);
    QTEST(draft.stateLabel()->text(), "state");
    // The two labels take turns: the waiting text stands in for a narrative that is still empty.
    QLabel *shown = narrative.isEmpty() ? draft.waitingLabel() : draft.narrativeLabel();
    // The draft itself is not shown in this test, so visibility is asked relative to it;
    // isVisible() would be false for every child.
    QVERIFY(shown->isVisibleTo(&draft));
    QTEST(shown->text(), "shown");
    // Read when asked: the streamed text sends no change of description.
    QTEST(QAccessible::queryAccessibleInterface(&draft)->text(QAccessible::Description), "value");
    QTEST(draft.accessibleName(), "state");
    QCOMPARE(draft.progress()->isVisibleTo(&draft), generating);
}

void tst_StoryReadPane::aDraftPreparedWhileHiddenStartsAsANewOne_data()
{
    QTest::addColumn<bool>("opening");
    QTest::newRow("opening") << true;
    QTest::newRow("next scene") << false;
}

// Made ready for a turn while hidden, the draft still reads what it last showed; shown as the
// turn starts, it looks, measures and reads as a draft that was never made ready.
void tst_StoryReadPane::aDraftPreparedWhileHiddenStartsAsANewOne()
{
    QFETCH(bool, opening);
    constexpr int width = 420;
    StreamingStoryDraft prepared;
    // Leaves it as after a stopped turn, with text that must not come through into the next one.
    prepared.setInputs(u"Half a sentence"_s, false, false);
    // Lays the draft out for the coming turn at this width but leaves what assistive technology
    // reads unchanged, as the next checks show.
    prepared.prepareTurnStart(opening, width);
    QCOMPARE(prepared.accessibleName(), u"Uncommitted draft"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(&prepared)->text(QAccessible::Description), u"Half a sentence"_s);
    // It already has the size it will need, so showing it does not have to resize it.
    QCOMPARE(prepared.size(), QSize(width, prepared.heightForWidth(width)));

    StreamingStoryDraft fresh;
    // Both drafts go through the same steps from here, so that any difference comes from the
    // preparation.
    for (StreamingStoryDraft *draft : {&prepared, &fresh}) {
        draft->setInputs(QString(), true, opening);
        draft->resize(width, draft->heightForWidth(width));
        draft->show();
    }
    QCoreApplication::processEvents();
    QCOMPARE(prepared.size(), fresh.size());
    QCOMPARE(prepared.accessibleName(), fresh.accessibleName());
    QCOMPARE(QAccessible::queryAccessibleInterface(&prepared)->text(QAccessible::Description),
             QAccessible::queryAccessibleInterface(&fresh)->text(QAccessible::Description));
    // Goes through the accessors by pointer, so that the place and the pixels of both labels are
    // compared between the two drafts.
    for (auto label : {&StreamingStoryDraft::stateLabel, &StreamingStoryDraft::waitingLabel}) {
        QLabel *left = (prepared.*label)();
        QLabel *right = (fresh.*label)();
        QCOMPARE(left->geometry(), right->geometry());
        QCOMPARE(left->grab().toImage(), right->grab().toImage());
    }
    // The label that held the old text must not show through while the new turn has none.
    QVERIFY(!prepared.narrativeLabel()->isVisible());
    QVERIFY(prepared.progress()->isVisible());
}

void tst_StoryReadPane::canSubmit_data()
{
    using State = DictationSession::State;
    QTest::addColumn<FutureHand::SubmitState>("state");
    QTest::addColumn<bool>("expected");
    // In order: the story can continue, it can be edited, the dictation state, whether a turn is
    // running, and the typed action. This is the one state in the table that may be sent.
    const FutureHand::SubmitState ready{true, true, State::idle, false, u"Open the hatch"_s};
    QTest::newRow("ready") << ready << true;
    // Changes a copy of the ready state, so that each row differs in one field only and shows that
    // this field alone is enough to stop sending.
    auto with = [ready](auto change) {
        FutureHand::SubmitState state = ready;
        change(state);
        return state;
    };
    QTest::newRow("blank") << with([](auto &s) { s.customAction = u" \n\t "_s; }) << false;
    QTest::newRow("cannot continue") << with([](auto &s) { s.canContinue = false; }) << false;
    QTest::newRow("illustrating") << with([](auto &s) { s.canEditSelectedStory = false; }) << false;
    QTest::newRow("generating") << with([](auto &s) { s.isGenerating = true; }) << false;
    // Dictation that is at any of these stages may still change the text, and each of them blocks
    // sending. The raw value of the state names the row.
    for (State state : {State::requestingPermission, State::capturing, State::readyToFinish, State::finalizing})
        QTest::newRow(qPrintable(DictationSession::rawValue(state)))
            << with([state](auto &s) { s.dictation = state; }) << false;
}

void tst_StoryReadPane::canSubmit()
{
    QFETCH(FutureHand::SubmitState, state);
    QTEST(FutureHand::canSubmit(state), "expected");
}

void tst_StoryReadPane::composer()
{
    ReadFixture fixture;
    FutureHand *hand = fixture.pane().composer();
    QVERIFY(hand);
    QCOMPARE(hand->actionField()->placeholderText(), u"Or write your own action…"_s);
    QCOMPARE(hand->sendButton()->accessibleName(), u"Continue"_s);
    QVERIFY(hand->dictationUnavailableLabel()->isVisible());

    hand->actionField()->setFocus();
    // Spaces count as an empty action for the button, and the Return key below must obey the same
    // rule.
    QTest::keyClicks(hand->actionField(), u"   "_s);
    QVERIFY(!hand->sendButton()->isEnabled());
    QTest::keyClick(hand->actionField(), Qt::Key_Return);
    QVERIFY(fixture.model.calls.isEmpty());

    fixture.model.setCustomAction(u"Climb the mast"_s);
    // A change in the model shows up in the field without any typing.
    QCOMPARE(hand->actionField()->toPlainText(), u"Climb the mast"_s);
    QVERIFY(hand->sendButton()->isEnabled());
    // Busy: kept, not sent.
    fixture.model.generatingImage = true;
    Q_EMIT fixture.model.changed();
    QVERIFY(!hand->sendButton()->isEnabled());
    // The key is tried as well as the button, because disabling the button alone would not stop
    // it.
    QTest::keyClick(hand->actionField(), Qt::Key_Return);
    QVERIFY(fixture.model.calls.isEmpty());
    // A refused key press must not cost the user the typed text.
    QCOMPARE(fixture.model.customAction(), u"Climb the mast"_s);
    fixture.model.generatingImage = false;
    Q_EMIT fixture.model.changed();
    QTest::keyClick(hand->actionField(), Qt::Key_Return);
    // Sent once, and only after the model was free again; the list also shows that the two earlier
    // presses left no trace.
    QCOMPARE(fixture.model.calls, QStringList{u"action Climb the mast"_s});
    // Sending empties the field, unlike the refusals before it.
    QCOMPARE(hand->actionField()->toPlainText(), QString());

    // A turn running: the composer stays (a running turn does not close the story), its heading
    // shows progress and sending stays off with the typed action kept.
    fixture.model.setCustomAction(u"Wave"_s);
    fixture.model.generating = true;
    Q_EMIT fixture.model.changed();
    // The same object, so the cursor, the focus and the text in it survive the start of a turn.
    QCOMPARE(fixture.pane().composer(), hand);
    QVERIFY(hand->progress()->isVisibleTo(hand));
    QVERIFY(!hand->sendButton()->isEnabled());
    QTest::keyClick(hand->actionField(), Qt::Key_Return);
    // Still the one entry from before: nothing was added while the turn was running.
    QCOMPARE(fixture.model.calls, QStringList{u"action Climb the mast"_s});
    QCOMPARE(fixture.model.customAction(), u"Wave"_s);
}

void tst_StoryReadPane::dictationOwner()
{
    // The owner is a text of four parts joined by bars, where a missing id is written "none".
    QCOMPARE(FutureHand::dictationOwner(std::nullopt, std::nullopt, false, false), u"none|none|false|false"_s);
    ReadFixture fixture;
    // The selected story's id is part of the owner, so another story gives another owner.
    QCOMPARE(fixture.pane().composer()->dictationOwner(), u"voyage|none|false|false"_s);
}

void tst_StoryReadPane::keyboardReachesChoicesAndComposer()
{
    ReadFixture fixture;
    QApplication::setActiveWindow(&fixture.view);
    // Tab moves the focus only within an active window.
    QVERIFY(QTest::qWaitForWindowActive(&fixture.view));
    fixture.log().scrollView()->setFocus();
    QSet<QString> reached;
    // Stops as soon as all three stops have been found; the limit ends the walk when one of them
    // cannot be reached.
    for (int press = 0; press < 200 && reached.size() < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QWidget *focus = QApplication::focusWidget();
        if (!focus)
            break;
        if (focus->objectName().startsWith(u"story-choice-voyage-30-"_s))
            reached.insert(focus->objectName());
        if (focus->objectName() == u"story-custom-action"_s)
            reached.insert(focus->objectName());
    }
    // A set, so only reachability is checked here. The order is the subject of
    // tabFollowsTheScreen().
    QCOMPARE(reached,
             (QSet<QString>{u"story-choice-voyage-30-0"_s, u"story-choice-voyage-30-1"_s, u"story-custom-action"_s}));
}

// Cards are made again when a turn starts and ends, after the composer: Tab still goes from the
// log through the newest card and the recovery button to the composer, and a recovery button
// that goes away leaves the keyboard in the log.
void tst_StoryReadPane::tabFollowsTheScreen()
{
    ReadFixture fixture;
    QApplication::setActiveWindow(&fixture.view);
    QVERIFY(QTest::qWaitForWindowActive(&fixture.view));
    // A turn starts, writes some text, and then fails with a retry on offer. This rebuilds the
    // newest card twice and shows the banner, all after the composer was made.
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(u"The hatch"_s);
    fixture.model.generating = false;
    fixture.model.retryable = true;
    fixture.model.setStreamingNarrative(QString());
    fixture.model.setErrorMessage(u"The narrator stopped."_s);
    fixture.settle();
    QWidget *branch = fixture.log().sceneCards().last()->branchButton();
    // Starts from the last stop of the newest card, so that the next one must be the recovery
    // button.
    branch->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int press = 0; press < 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget()->objectName());
    }
    // The third stop is left open by comparing it with itself; the next line only requires that
    // Tab has not gone back to the first choice.
    QCOMPARE(reached, (QStringList{u"story-retry-scene"_s, u"story-custom-action"_s, reached.last()}));
    QVERIFY(reached.last() != u"story-choice-voyage-30-0"_s);
    // Going back twice from the third stop passes the composer and must end on the retry button,
    // so the order holds in both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), fixture.log().retrySceneButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), branch);
    // The choices of the newest card come before its branch button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"story-choice-voyage-30-1"_s);

    // The focus is on the button that is about to disappear.
    fixture.log().retrySceneButton()->setFocus(Qt::TabFocusReason);
    fixture.model.retryable = false;
    fixture.model.setErrorMessage(std::nullopt);
    QVERIFY(!fixture.log().errorBanner()->isVisible());
    // Otherwise the focus would be lost or jump to some other control; staying in the log lets the
    // user read on from there.
    QCOMPARE(QApplication::focusWidget(), fixture.log().scrollView());
}

void tst_StoryReadPane::aFinishedTurnReadsItsScene()
{
    ReadFixture fixture(u"gifted"_s);
    StorySceneLog &log = fixture.log();
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(u"The wind"_s);
    // The start of a turn is announced with the same words that the draft shows, and not with the
    // streamed text.
    QCOMPARE(AccessibilityAnnouncement::lastText(log), u"Writing the next scene…"_s);
    // A stopped turn leaves no scene and says nothing more.
    fixture.model.generating = false;
    fixture.model.setStreamingNarrative(QString());
    QCOMPARE(AccessibilityAnnouncement::lastText(log), u"Writing the next scene…"_s);

    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(u"The wind"_s);
    StoryDocument story = *fixture.model.selectedStory();
    StoryScene next;
    // The asterisks are markup for bold text, and the spoken form below must leave them out.
    next.narration = u"The **wind** rises."_s;
    story.scenes.append(next);
    // The flag goes first and says nothing by itself, so the log learns of the end of the turn and
    // of the new scene from one notice.
    fixture.model.generating = false;
    fixture.model.replaceStory(story);
    // Once the log is quiet, after the focus has gone to the new choices.
    QTRY_COMPARE(AccessibilityAnnouncement::lastText(log), u"Scene 2. The wind rises."_s);
}

// A story begun from its setup sheet: the sheet's closing leaves the keyboard outside the log
// (on the window's first control, the toolbar's); the opening scene's first choice takes it
// once the scene is written, unless the user has moved it elsewhere meanwhile.
void tst_StoryReadPane::aBegunStoryGoesOnFromItsOpeningChoice_data()
{
    QTest::addColumn<bool>("userMoved");
    QTest::newRow("left where the sheet put it") << false;
    QTest::newRow("moved by the user") << true;
}

void tst_StoryReadPane::aBegunStoryGoesOnFromItsOpeningChoice()
{
    QFETCH(bool, userMoved);
    ReadFixture fixture(u"blank"_s);
    QVERIFY(QTest::qWaitForWindowActive(&fixture.view));
    // Stands for the control on which the closing sheet leaves the focus, and the second button
    // for one the user goes to.
    auto *firstStop = new QPushButton(u"Half-private"_s, &fixture.view);
    auto *elsewhere = new QPushButton(u"Settings"_s, &fixture.view);
    // Children added to a window that is already shown stay hidden, and a hidden widget cannot
    // take the focus.
    firstStop->show();
    elsewhere->show();
    StorySceneLog &log = fixture.log();
    fixture.model.generating = true;
    fixture.model.setStreamingNarrative(QString());
    // Asked for while the turn is running and before the focus moves, which is the order when a
    // setup sheet closes.
    log.focusNextActionOnceGenerated();
    // The reasons differ: this is the one for a focus set by the program, and the one below
    // belongs to a press of Tab.
    firstStop->setFocus(Qt::OtherFocusReason);
    if (userMoved)
        elsewhere->setFocus(Qt::TabFocusReason);
    StoryDocument story = *fixture.model.selectedStory();
    StoryScene opening;
    opening.narration = u"The quay is empty."_s;
    opening.choices = {StoryChoice{u"Walk to the lighthouse"_s, std::nullopt, {}},
                       StoryChoice{u"Wait for the boat"_s, std::nullopt, {}}};
    story.scenes.append(opening);
    fixture.model.generating = false;
    fixture.model.replaceStory(story);
    QTRY_VERIFY(!log.sceneCards().isEmpty());
    QPushButton *choice = log.sceneCards().last()->choiceButtons().value(0);
    QVERIFY(choice);
    if (userMoved) {
        // The announcement marks the point at which the log is done with the new scene. Checking
        // the focus earlier could pass before the log had a chance to take it.
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(log), u"Scene 1. The quay is empty."_s);
        QCOMPARE(QApplication::focusWidget(), elsewhere);
    } else {
        // The log moves the focus in its own time, so the test waits for it.
        QTRY_COMPARE(QApplication::focusWidget(), choice);
    }
}

// The desktop turning dark while the app runs: the action's text and placeholder follow.
void tst_StoryReadPane::composerFollowsThePalette()
{
    ReadFixture fixture;
    const QPalette before = QApplication::palette();
    QPlainTextEdit *field = fixture.pane().composer()->actionField();
    // The field sits on the input row's background, right of its placeholder.
    QWidget *row = field->parentWidget();
    // A point near the right end of the field and halfway down the row, where only background is
    // drawn: an empty field has its placeholder at the left.
    const QPoint background(field->geometry().right() - 4, row->height() / 2);
    // Checks the point itself first: if it did not show the background now, the dark colour found
    // later would mean nothing.
    QCOMPARE(row->grab().toImage().pixelColor(background), before.color(QPalette::Base));
    QPalette dark = before;
    dark.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf7));
    dark.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9f));
    QApplication::setPalette(dark);
    fixture.settle();
    // Everything is read while the dark palette is set and compared only after the old one is
    // back, so that a failed check cannot leave the application dark.
    const QColor text = field->palette().color(QPalette::Text);
    const QColor placeholder = field->palette().color(QPalette::PlaceholderText);
    const QColor shown = row->grab().toImage().pixelColor(background);
    QApplication::setPalette(before);
    QCOMPARE(text, QColor(0xf2, 0xf2, 0xf7));
    QCOMPARE(placeholder, QColor(0x98, 0x98, 0x9f));
    QCOMPARE(shown, QColor(0x1c, 0x1c, 0x1e));
}

// The draft lays out only its last line and what followed it as chunks arrive: the lines come
// out as for the whole text at once, at every step, and a new width breaks them anew.
void tst_StoryReadPane::aGrowingDraftBreaksAsTheWholeText()
{
    StreamingStoryDraft growing;
    growing.resize(420, 200);
    growing.show();
    QLabel *label = growing.narrativeLabel();
    // Holds line breaks, lines that must wrap, and at the end one word too long for a line, so
    // each kind of line end passes through the growing draft.
    const QString text = u"The hatch gives way and cold air rises from the hold.\nBelow, a ladder. "_s.repeated(6)
                         + u"Sooooooooooooooooooooooooooooooooooooooooooooooooooooooooomething knocks."_s;
    // Steps of 7 characters often end inside a word, which can later move to the next line as it
    // grows. That is where laying out only the last line could go wrong.
    for (qsizetype end = 7; end <= text.size(); end += 7) {
        growing.setInputs(text.left(end), true, false);
        // A new draft at each step gets the text in one piece and serves as the measure for the
        // growing one.
        StreamingStoryDraft whole;
        whole.setInputs(text.left(end), true, false);
        QCOMPARE(label->heightForWidth(300), whole.narrativeLabel()->heightForWidth(300));
    }
    // The loop ends short of the full text when its length is not a multiple of 7.
    growing.setInputs(text, true, false);
    StreamingStoryDraft whole;
    whole.setInputs(text, true, false);
    // All measuring so far was for 300, so lines kept from that width would give a wrong height
    // here.
    QCOMPARE(label->heightForWidth(180), whole.narrativeLabel()->heightForWidth(180));
    // A narrower label must be taller, which rules out that both drafts answered with one height
    // for every width.
    QVERIFY(label->heightForWidth(180) > label->heightForWidth(300));
    // Selectable once the turn has ended, it measures as a label does.
    growing.setInputs(text, false, false);
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(label->heightForWidth(300) > 0);
}

void tst_StoryReadPane::narrativesSpaceTheirLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << u"The door creaks."_s;
    QTest::newRow("three paragraphs") << u"The door creaks.\nA draught.\nSilence."_s;
    // An empty line is a line too and gets its extra distance.
    QTest::newRow("an empty line") << u"The door creaks.\n\nSilence."_s;
    QTest::newRow("a wrapped paragraph")
        << u"The hatch gives way and cold air rises from the hold. Below, a ladder descends into the dark, "
           "its rungs slick with brine, and somewhere beneath it water moves against the hull."_s;
}

void tst_StoryReadPane::narrativesSpaceTheirLines()
{
    QFETCH(QString, text);
    constexpr int width = 300;
    StoryScenePresentation presentation = scene(7);
    presentation.narrative = text;
    StorySceneView card({presentation, true, false, false, true, true, true}, {});
    // Each line but the last has 5 pixels more below it than Qt's own layout gives it.
    QTextDocument plain;
    // QTextDocument has a margin by default, which would add to the height measured here.
    plain.setDocumentMargin(0);
    plain.setDefaultFont(card.narrativeLabel()->font());
    QTextOption option = plain.defaultTextOption();
    // Breaks only between words, as a label with word wrap does; the document's own default may
    // also break inside one.
    option.setWrapMode(QTextOption::WordWrap);
    plain.setDefaultTextOption(option);
    plain.setPlainText(text);
    plain.setTextWidth(width);
    // Lines can have fractional heights, and a widget's height is a whole number that must not cut
    // the last line.
    const int plainHeight = int(std::ceil(plain.size().height()));
    int lines = 0;
    // The lines exist because asking for the size above has laid the document out.
    for (QTextBlock block = plain.begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    // At least one line for each paragraph. More than that means that a paragraph was wrapped.
    QVERIFY(lines >= text.count(u'\n') + 1);
    // The distance lies between lines, so the last one has none: one line adds 0 and three
    // paragraphs of one line each add 5 * 2 = 10.
    const int expected = plainHeight + 5 * (lines - 1);
    QCOMPARE(card.narrativeLabel()->heightForWidth(width), expected);
    // The live draft spaces its lines alike, while it streams and once the turn has ended, and
    // paints them where a label laid out with that spacing does.
    StreamingStoryDraft draft;
    draft.setInputs(text, true, false);
    // As the log places it: at the height it asks for its width.
    draft.resize(width + 2 * 18, draft.heightForWidth(width + 2 * 18));
    draft.show();
    QLabel *label = draft.narrativeLabel();
    QCOMPARE(label->heightForWidth(width), expected);
    QCoreApplication::processEvents();
    // The draft is 336 wide and has 18 at either side, which leaves the label exactly the 300 for
    // which the height was worked out.
    QCOMPARE(label->size(), QSize(width, expected));
    // Taken while the draft is streaming, to be compared with the picture after the turn has
    // ended.
    const QImage streamed = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    draft.setInputs(text, false, false);
    QCOMPARE(label->heightForWidth(width), expected);
    QCoreApplication::processEvents();
    const QImage ended = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Made only now, since the label's text can be selected once the turn has ended and
    // drawnAsLabel() depends on that.
    const QImage drawn = drawnAsLabel(*label);
    QCOMPARE(ended, drawn);
    // The streamed picture must match too, so nothing moves on screen when the turn ends.
    QCOMPARE(streamed, drawn);
}

// Gives the test its main function with a QApplication, which the widgets need. The line below
// includes the meta-object code for the class defined here.
QTEST_MAIN(tst_StoryReadPane)
#include "tst_StoryReadPane.moc"
