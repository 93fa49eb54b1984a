// The Ledger pane offscreen: search and kind rules, the history section, the rows and their open
// buttons, and opening a scene from the workspace.
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryLedgerView.h"
#include "SymbolLabel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The id ends up in the row's object name and is how the tests look rows up. Leaving out the scene
// gives an entry without a source scene, whose row has no open button.
StoryLedgerEntryPresentation entry(const QString &id, const QString &source, const QString &kind, const QString &text,
                                   const QString &status, std::optional<qint64> scene = std::nullopt)
{
    return {id, source, kind, text, status, scene};
}

// Many expected values below rest on this list: its order, the kinds "Thread" and "thread" that
// differ by case alone, the scene numbers 12, 3, 2 and 4, and the two entries without a scene. The
// last two entries count as history; the first four are current. Adding or moving an entry changes
// id lists, kind counts and the "(2)" in the history title.
QList<StoryLedgerEntryPresentation> ledger()
{
    return {
        entry(u"fact-7"_s, u"Native canon"_s, u"fact"_s, u"The lighthouse keeper owns the Café Marin."_s, u"active"_s,
              12),
        entry(u"thread-1"_s, u"Story threads"_s, u"Thread"_s, u"Who cut the mooring lines?"_s, u"open"_s, 3),
        entry(u"thread-2"_s, u"Story threads"_s, u"thread"_s, u"A debt owed to the harbour master."_s, u"Resolved"_s),
        entry(u"event-1"_s, u"Story events"_s, u"event"_s, u"A storm arrives at dusk."_s, u"armed"_s),
        entry(u"history-1"_s, u"Native canon history"_s, u"fact"_s, u"The keeper was a smuggler."_s, u"superseded"_s,
              2),
        entry(u"history-2"_s, u"Native canon history"_s, u"Thread"_s, u"The bell was found."_s, u"resolved"_s, 4)};
}

// Keeps the order of the entries, so comparing the result checks sorting as well as membership.
QStringList idsOf(const QList<StoryLedgerEntryPresentation> &entries)
{
    QStringList ids;
    for (const StoryLedgerEntryPresentation &one : entries)
        ids.append(one.id);
    return ids;
}

// Reads the rows that exist at this moment, not the entries behind them: a closed history section
// or a batch not yet made adds nothing. The prefix has 13 characters, so "story-ledger-fact-7"
// gives "fact-7".
QStringList rowIDs(const StoryLedgerView &view)
{
    QStringList ids;
    for (const QGroupBox *row : view.rows())
        ids.append(row->objectName().mid(QStringLiteral("story-ledger-").size()));
    return ids;
}

} // namespace

class tst_StoryLedgerView : public QObject {
    Q_OBJECT

    std::unique_ptr<StoryLedgerView> m_view;

    // Replaces the view of an earlier call and shows the new one, since the visibility checks need
    // a shown window. The reference lasts until the next call or until cleanup().
    StoryLedgerView &open(const QList<StoryLedgerEntryPresentation> &entries)
    {
        m_view = std::make_unique<StoryLedgerView>();
        m_view->setEntries(entries);
        m_view->resize(900, 700);
        m_view->show();
        return *m_view;
    }

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also when a failed check has
    // returned early, so no view lives on into the next row.
    void cleanup() { m_view.reset(); }

    void matchingFollowsTheQueryAndTheKind_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("ids");
        // A query of nothing but white space filters nothing: all six ids come back, history
        // included, in ledger order.
        QTest::newRow("blanks, every kind") << u" \n\t "_s << u"All"_s << idsOf(ledger());
        // The kind is compared with its case, so thread-2, of kind "thread", stays out while the
        // history entry of kind "Thread" is in.
        QTest::newRow("blanks, one kind") << u"  \n"_s << u"Thread"_s << QStringList{u"thread-1"_s, u"history-2"_s};
        QTest::newRow("kinds apart by case") << QString() << u"thread"_s << QStringList{u"thread-2"_s};
        // The query spans the end of the source and the kind. It misses history-1, whose source
        // puts the word "history" between "canon" and "fact".
        QTest::newRow("across source and kind") << u"canon fact"_s << u"All"_s << QStringList{u"fact-7"_s};
        // The text ends in "master." and the status is "Resolved", so the fields are searched as
        // one run with a space between them, whatever their case.
        QTest::newRow("across text and status") << u"master. resolved"_s << u"All"_s << QStringList{u"thread-2"_s};
        QTest::newRow("without accents") << u"cafe"_s << u"All"_s << QStringList{u"fact-7"_s};
        QTest::newRow("other case") << u"STORM"_s << u"All"_s << QStringList{u"event-1"_s};
        // Ids and scene numbers are not part of the searched text: fact-7 has both this id and
        // scene 12, yet this row and the next find nothing.
        QTest::newRow("id alone") << u"fact-7"_s << u"All"_s << QStringList();
        QTest::newRow("scene number alone") << u"12"_s << u"All"_s << QStringList();
        // "keeper" occurs in fact-7 and history-1, both of kind "fact", so asking for "Thread" as
        // well leaves no entry.
        QTest::newRow("kind narrows the query") << u"keeper"_s << u"Thread"_s << QStringList();
    }
    void matchingFollowsTheQueryAndTheKind()
    {
        QFETCH(QString, query);
        QFETCH(QString, kind);
        QFETCH(QStringList, ids);
        QCOMPARE(idsOf(StoryLedgerView::matchingEntries(ledger(), query, kind)), ids);
    }

    void kindsAreOfferedInCodePointOrder()
    {
        // "All" comes first and the kinds follow without duplicates. Capital T has a lower code
        // point than any small letter, so "Thread" stands before "event" and far from "thread".
        QCOMPARE(StoryLedgerView::kindOptions(ledger()),
                 (QStringList{u"All"_s, u"Thread"_s, u"event"_s, u"fact"_s, u"thread"_s}));
        QCOMPARE(StoryLedgerView::kindOptions({}), QStringList{u"All"_s});
        StoryLedgerView &view = open(ledger());
        // Four different kinds among six entries, and "All".
        QCOMPARE(view.kindPicker()->count(), 5);
        QCOMPARE(view.kindPicker()->accessibleName(), u"Kind"_s);
        QCOMPARE(view.kindPicker()->currentText(), u"All"_s);
    }

    void theBodyShowsCurrentRowsThenTheHistory_data()
    {
        // An empty `empty` means that the empty state must be hidden, and an empty `history` that
        // the history toggle must be.
        QTest::addColumn<QList<StoryLedgerEntryPresentation>>("entries");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QString>("history");
        QTest::newRow("no entries") << QList<StoryLedgerEntryPresentation>() << QString() << u"All"_s
                                    << u"No lasting facts recorded"_s << QStringList() << QString();
        QTest::newRow("every row") << ledger() << QString() << u"All"_s << QString()
                                   << QStringList{u"fact-7"_s, u"thread-1"_s, u"thread-2"_s, u"event-1"_s}
                                   << u"Closed and earlier history (2)"_s;
        // Only history-1 matches, so the toggle counts the filtered entries, 1 and not 2. With no
        // current row left the empty state still stays away, because the history has something to
        // show.
        QTest::newRow("history only") << ledger() << u"smuggler"_s << u"All"_s << QString() << QStringList()
                                      << u"Closed and earlier history (1)"_s;
        QTest::newRow("nothing by query")
            << ledger() << u"zeppelin"_s << u"All"_s << u"No matching entries"_s << QStringList() << QString();
        // The query alone would find event-1; its kind is "event", so both filters together leave
        // nothing and the text is the one for a failed match, not for an empty ledger.
        QTest::newRow("nothing by kind") << ledger() << u"storm"_s << u"fact"_s << u"No matching entries"_s
                                         << QStringList() << QString();
    }
    void theBodyShowsCurrentRowsThenTheHistory()
    {
        QFETCH(QList<StoryLedgerEntryPresentation>, entries);
        QFETCH(QString, query);
        QFETCH(QString, kind);
        QFETCH(QString, empty);
        QFETCH(QStringList, current);
        QFETCH(QString, history);
        StoryLedgerView &view = open(entries);
        view.setKind(kind);
        view.searchField()->setText(query);
        // The header counts every entry, whatever narrows the list.
        QCOMPARE(view.countLabel()->text(), u"%1 recorded entries"_s.arg(entries.size()));
        QCOMPARE(view.emptyState()->isVisible(), !empty.isEmpty());
        if (!empty.isEmpty())
            QCOMPARE(view.emptyTitle()->text(), empty);
        QCOMPARE(view.historyToggle()->isVisible(), !history.isEmpty());
        if (!history.isEmpty()) {
            QCOMPARE(view.historyToggle()->text(), history);
            // A new view starts with its history closed, even when the history holds the only
            // match.
            QVERIFY(!view.historyToggle()->isChecked());
        }
        // The history rows are made only once the section is opened.
        QCOMPARE(rowIDs(view), current);
    }

    void rowsShowTheirStatusAndOpenTheirScene()
    {
        StoryLedgerView &view = open(ledger());
        // Keyboard focus works only in an active window, and the Space presses below go to focused
        // buttons.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QGroupBox *fact = view.rowFor(u"fact-7"_s);
        // The first label in the row is its heading, made of source and kind.
        QCOMPARE(fact->findChildren<QLabel *>().first()->text(), u"Native canon · fact"_s);
        auto *open = fact->findChild<QPushButton *>(u"story-ledger-open"_s);
        QCOMPARE(open->text(), u"Open scene 12"_s);
        QCOMPARE(open->accessibleName(), u"Open source scene 12 for fact"_s);
        // The entry's kind is "Thread"; the spoken name puts it in lower case.
        QCOMPARE(view.rowFor(u"thread-1"_s)->findChild<QPushButton *>(u"story-ledger-open"_s)->accessibleName(),
                 u"Open source scene 3 for thread"_s);
        QSignalSpy scenes(&view, &StoryLedgerView::openSceneRequested);
        open->setFocus();
        QTest::keyClick(open, Qt::Key_Space);
        QCOMPARE(scenes.size(), 1);
        QCOMPARE(scenes.first().first().toLongLong(), 12);
        // No scene, no button; "Resolved" is not a closed status.
        QGroupBox *resolved = view.rowFor(u"thread-2"_s);
        QVERIFY(!resolved->findChild<QPushButton *>(u"story-ledger-open"_s));
        auto *status = resolved->findChild<QWidget *>(u"story-ledger-status"_s);
        QCOMPARE(status->findChild<SymbolLabel *>()->symbol(), u"bookmark"_s);
        QCOMPARE(status->findChild<QLabel *>(u"story-ledger-status-text"_s)->text(), u"Resolved"_s);
        QVERIFY(!view.rowFor(u"event-1"_s)->findChild<QPushButton *>(u"story-ledger-open"_s));

        // The history opens from the keyboard; its rows carry the closed symbol.
        view.historyToggle()->setFocus();
        QTest::keyClick(view.historyToggle(), Qt::Key_Space);
        QVERIFY(view.showsHistory());
        QGroupBox *closed = view.rowFor(u"history-1"_s);
        QVERIFY(closed && closed->isVisible());
        // Its status is "superseded", which takes the closed symbol where "Resolved" above took
        // the bookmark.
        QCOMPARE(closed->findChild<QWidget *>(u"story-ledger-status"_s)->findChild<SymbolLabel *>()->symbol(),
                 u"clock.arrow.circlepath"_s);
    }

    void theKindAndTheHistoryLastWhileThePaneIsShown()
    {
        StoryLedgerView &view = open(ledger());
        view.setKind(u"Thread"_s);
        view.historyToggle()->click();
        // A new turn that keeps the kind keeps both choices.
        QList<StoryLedgerEntryPresentation> later = ledger();
        // The added entry is a fact, so "Thread" remains among the kinds and the new row is hidden
        // by the filter.
        later.append(entry(u"fact-8"_s, u"Native canon"_s, u"fact"_s, u"New fact."_s, u"active"_s));
        view.setEntries(later);
        QCOMPARE(view.kind(), u"Thread"_s);
        QVERIFY(view.showsHistory());
        // The second id comes from the history, so the open section was filled again for the new
        // entries.
        QCOMPARE(rowIDs(view), (QStringList{u"thread-1"_s, u"history-2"_s}));
        // A story without that kind puts the picker back to "All".
        view.setEntries({entry(u"fact-1"_s, u"Native canon"_s, u"fact"_s, u"Only facts."_s, u"active"_s)});
        QCOMPARE(view.kind(), u"All"_s);
        QCOMPARE(view.kindPicker()->currentText(), u"All"_s);
        QCOMPARE(rowIDs(view), QStringList{u"fact-1"_s});
        // The open state outlasts a list that has no history entry at all.
        QVERIFY(view.showsHistory());
    }

    // Rows are made after the window's later controls, yet the keyboard reaches them in the
    // pane's order, and each open button says what its row says.
    void theKeyboardReachesTheRowsInOrder()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new StoryLedgerView(&window);
        layout->addWidget(view);
        layout->addWidget(new QPushButton(u"Later control"_s, &window));
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The entries arrive after "Later control" exists, so the rows are younger than it.
        // Without an explicit tab order Tab would reach them after that button.
        view->setEntries(ledger());
        view->historyToggle()->setChecked(true);

        QStringList reached;
        view->searchField()->setFocus();
        // Six stops: the kind picker, two current open buttons, the history toggle and two history
        // open buttons. The rows of thread-2 and event-1 have no button and so no stop.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            reached.append(focused->accessibleName().isEmpty() ? focused->objectName() : focused->accessibleName());
        }
        QCOMPARE(reached, (QStringList{u"Kind"_s, u"Open source scene 12 for fact"_s,
                                       u"Open source scene 3 for thread"_s, u"Closed and earlier history (2)"_s,
                                       u"Open source scene 2 for fact"_s, u"Open source scene 4 for thread"_s}));
        const auto *open = view->rowFor(u"fact-7"_s)->findChild<QPushButton *>(u"story-ledger-open"_s);
        // The description joins the row's text and its status, which gets a capital and a full
        // stop.
        QCOMPARE(open->accessibleDescription(), u"The lighthouse keeper owns the Café Marin. Active."_s);
    }

    void longLedgersAreMadeAsTheyScroll()
    {
        QList<StoryLedgerEntryPresentation> many;
        for (int i = 0; i < 130; ++i)
            many.append(entry(u"fact-%1"_s.arg(i), u"Native canon"_s, u"fact"_s, u"Fact %1."_s.arg(i), u"active"_s));
        StoryLedgerView &view = open(many);
        // Only a first batch of the 130 rows exists at this point.
        QVERIFY(view.rows().size() < many.size());
        QScrollBar *bar = view.rowsArea()->verticalScrollBar();
        // A taller view is filled, so there is always a scroll bar to bring the rest.
        view.resize(900, 3000);
        QTRY_VERIFY(bar->maximum() > 0);
        // Each jump to the end asks for more rows, and the events let the bar's range grow before
        // the next jump. The limit of 100 ends the loop if rows stop coming; the count below then
        // fails.
        for (int tries = 0; view.rows().size() < many.size() && tries < 100; ++tries) {
            QCoreApplication::processEvents();
            bar->setValue(bar->maximum());
        }
        QCOMPARE(view.rows().size(), many.size());
        // The last row is the last entry, so later batches were added below the earlier ones.
        QCOMPARE(rowIDs(view).last(), u"fact-129"_s);
    }

    void aRowOpensItsSceneInTheReadPane()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        // The view refers to the model, so the model is declared first and destroyed last.
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        model.selectStory(u"A1B2C3D4-harbour"_s);
        // Index 2 is the Ledger pane, as the next line checks.
        view.panePicker()->setCurrentIndex(2);
        QCOMPARE(view.currentPane(), view.ledgerView());
        // The rows are set straight on the pane, so the test does not depend on what the fixture
        // story records.
        view.ledgerView()->setEntries(ledger());
        QSignalSpy opened(view.ledgerView(), &StoryLedgerView::openSceneRequested);
        view.ledgerView()->rowFor(u"thread-1"_s)->findChild<QPushButton *>(u"story-ledger-open"_s)->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().value<qint64>(), qint64(3));
        // The Read pane's log took the request and stopped following to show the scene.
        QCOMPARE(view.pane(), StoryReaderPane::read);
        QVERIFY(!view.isFollowing());
    }
};

// The class is defined in this source file, so its generated meta-object code has to be included
// below.
QTEST_MAIN(tst_StoryLedgerView)
#include "tst_StoryLedgerView.moc"
