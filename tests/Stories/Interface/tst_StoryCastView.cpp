// The Cast pane and its character detail offscreen: search, selection upkeep, the wide and narrow
// layouts, the detail's sections, portraits and their masking, and the pane inside the workspace.
#include "FittingRowLayout.h"
#include "ImageFixtures.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryCastView.h"
#include "StoryLedgerView.h"
#include "SymbolLabel.h"

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QToolButton>
#include <QDialog>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Profile = QMap<QString, QString>;

// Sets `sourceName` and `name` to the same text and leaves the remaining fields at their defaults.
// A test that needs a protagonist, axes, connections or a portrait sets them on the returned value
// before handing it to the view.
StoryCharacterPresentation character(const QString &id, const QString &name, const QString &caption = {},
                                     QMap<QString, QString> profile = {})
{
    StoryCharacterPresentation made;
    made.id = id;
    made.sourceName = name;
    made.name = name;
    made.caption = caption;
    made.profile = std::move(profile);
    return made;
}

// The order and size of this cast are relied on elsewhere: Mara must stay at index 1, because
// tests edit `edited[1]` and call `cast.move(1, 3)`, and the counts are written out as "of 4
// characters". Odo has no caption, which the row-naming test needs, and the accents in Inès and
// "foncé" serve the search rows.
QList<StoryCharacterPresentation> searchCast()
{
    StoryCharacterPresentation you = character(u"__you__"_s, u"You"_s);
    you.isProtagonist = true;
    return {you,
            character(u"character-mara"_s, u"Mara Vale"_s, u"Captain of the Gull"_s,
                      {{u"hair"_s, u"Copper red"_s}, {u"look"_s, u"A scar above the brow"_s}}),
            character(u"character-ines"_s, u"Inès"_s, u"Cartographer"_s, {{u"hair"_s, u"Rouge foncé"_s}}),
            character(u"character-odo"_s, u"Odo"_s, {}, {{u"role"_s, u"Quartermaster"_s}})};
}

QStringList idsOf(const QList<StoryCharacterPresentation> &characters)
{
    QStringList ids;
    for (const StoryCharacterPresentation &one : characters)
        ids.append(one.id);
    return ids;
}

// Reads what a screen reader would get as the row's value. Qt keeps ownership of the interface it
// returns, so nothing is deleted here. The row must be a live widget, because the result is used
// without a null check.
QString accessibleValue(QPushButton *row)
{
    return QAccessible::queryAccessibleInterface(row)->text(QAccessible::Value);
}

// Returns a list rather than one id, so a test comparing it with a single entry also fails if two
// rows are marked at once. A row on which the `selectedRow` property was never set counts as not
// selected.
QStringList selectedRows(const StoryCastView &view)
{
    QStringList ids;
    for (const QPushButton *row : view.rows()) {
        if (row->property("selectedRow").toBool())
            ids.append(row->property("characterID").toString());
    }
    return ids;
}

// Collects the accessible names of the detail's titled boxes in the order `findChildren` yields
// them. Tests compare whole lists, so a box in the wrong place fails as well as a missing one.
QStringList boxTitles(const QWidget &detail)
{
    QStringList titles;
    for (const QFrame *box : detail.findChildren<QFrame *>()) {
        // QLabel and other widgets derive from QFrame, so `findChildren<QFrame *>` returns them
        // too. Comparing the meta-object exactly drops them and leaves only plain frames, and the
        // name prefix then picks out the detail's own boxes.
        if (box->metaObject() == &QFrame::staticMetaObject && box->objectName().startsWith(u"story-character-"_s))
            titles.append(box->accessibleName());
    }
    return titles;
}

} // namespace

// Each private slot is a test, and a slot with the same name plus `_data` supplies its rows. Most
// tests go through `open()` or `detailOf()`. Those that depend on what happens before the cast
// arrives, or on surrounding widgets, build the view themselves.
class tst_StoryCastView : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateImageReveals> m_reveals;
    // Declared after `m_reveals` so that it is destroyed first: the view is constructed with a
    // reference to the reveals and must not outlive them.
    std::unique_ptr<StoryCastView> m_view;

    // Builds a fresh view, gives it the cast and only then shows it. The returned reference is
    // good until the next `open()` or `cleanup()`. The default width of 1000 lies above the 720
    // needed for the wide layout at text scale 1.0, and tests of the narrow layout pass 600.
    StoryCastView &open(const QList<StoryCharacterPresentation> &cast, int width = 1000)
    {
        // The old view has to go before `m_reveals` is replaced on the next line, since that
        // assignment destroys the object the view was built on.
        m_view.reset();
        m_reveals = std::make_unique<PrivateImageReveals>();
        m_view = std::make_unique<StoryCastView>(*m_reveals);
        m_view->setCharacters(cast);
        m_view->resize(width, 700);
        m_view->show();
        return *m_view;
    }

    // Shows a cast of one and selects it, so the detail is filled when it is returned. The detail
    // belongs to the view held in `m_view`, so a later `open()` ends the reference's life.
    StoryCharacterDetail &detailOf(const StoryCharacterPresentation &shown)
    {
        StoryCastView &view = open({shown});
        view.setSelectedCharacterID(shown.id);
        return *view.detail();
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and every data row, also after a failed check,
    // so no row inherits a window, selection or reveal from the one before. The view goes first,
    // for the same reason as in `open()`.
    void cleanup()
    {
        m_view.reset();
        m_reveals.reset();
    }

    void searchKeepsWhatTheNameCaptionOrProfileHolds_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        const QStringList everyone{u"__you__"_s, u"character-mara"_s, u"character-ines"_s, u"character-odo"_s};
        QTest::newRow("empty") << QString() << everyone;
        QTest::newRow("blanks and line breaks") << u"  \n\t "_s << everyone;
        QTest::newRow("profile value in another case") << u"COPPER"_s << QStringList{u"character-mara"_s};
        QTest::newRow("profile value without accents") << u"rouge fonce"_s << QStringList{u"character-ines"_s};
        QTest::newRow("name without accents") << u"ines"_s << QStringList{u"character-ines"_s};
        // All the text in `searchCast()` that holds "hair" is in profile keys, so an empty result
        // shows that only the values are searched.
        QTest::newRow("profile key alone") << u"hair"_s << QStringList();
        // "Mara Vale" and "Captain of the Gull" are separate fields, and neither contains "Vale
        // Captain". The match requires them to be searched as one text with a single space
        // between, in the order name, then caption.
        QTest::newRow("across name and caption") << u"Vale Captain"_s << QStringList{u"character-mara"_s};
        // Identifiers are not searched, even though this one names an existing row exactly.
        QTest::newRow("identifier") << u"character-odo"_s << QStringList();
        QTest::newRow("trimmed before matching") << u"  quartermaster \n"_s << QStringList{u"character-odo"_s};
    }
    void searchKeepsWhatTheNameCaptionOrProfileHolds()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        // The filter is static and is checked first without a window, so a failure here points at
        // the matching itself rather than at the pane's list.
        QCOMPARE(idsOf(StoryCastView::filteredCharacters(searchCast(), query)), ids);
        // The pane lists the same rows, in cast order, and counts them against the whole cast.
        StoryCastView &view = open(searchCast());
        // The rows are read straight after this call with no event loop in between, so the pane
        // has to filter synchronously when the text changes. A delayed search would make this test
        // see the old rows.
        view.searchField()->setText(query);
        QStringList rows;
        for (const QPushButton *row : view.rows())
            rows.append(row->property("characterID").toString());
        QCOMPARE(rows, ids);
        QCOMPARE(view.countLabel()->text(), u"%1 of 4 characters"_s.arg(ids.size()));
    }

    void theEmptyListNamesWhyItIsEmpty_data()
    {
        QTest::addColumn<bool>("hasCast");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("count");
        QTest::newRow("no cast, no search")
            << false << QString() << u"No characters recorded"_s << u"0 of 0 characters"_s;
        // The title looks at the text as typed: blanks are a search, though they keep everyone.
        QTest::newRow("no cast, blank search")
            << false << u"   "_s << u"No matching characters"_s << u"0 of 0 characters"_s;
        QTest::newRow("no match") << true << u"zeppelin"_s << u"No matching characters"_s << u"0 of 4 characters"_s;
    }
    void theEmptyListNamesWhyItIsEmpty()
    {
        QFETCH(bool, hasCast);
        QFETCH(QString, query);
        QFETCH(QString, title);
        QFETCH(QString, count);
        StoryCastView &view = open(hasCast ? searchCast() : QList<StoryCharacterPresentation>());
        // For the rows with an empty query this changes nothing, so the title checked below is the
        // one the view chose when it was given its cast. `isVisible()` is meaningful because
        // `open()` has already shown the window.
        view.searchField()->setText(query);
        QVERIFY(view.emptyListTitle()->isVisible());
        QCOMPARE(view.emptyListTitle()->text(), title);
        QCOMPARE(view.countLabel()->text(), count);
        QVERIFY(view.rows().isEmpty());
    }

    void rowsAreNamedAndChosenFromTheKeyboard()
    {
        StoryCastView &view = open(searchCast());
        // `QApplication::focusWidget()` is null while no window of the application is active, so
        // the key clicks below need an active window first.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QCOMPARE(view.objectName(), u"story-cast-pane"_s);
        QCOMPARE(view.searchField()->objectName(), u"story-cast-search"_s);
        QCOMPARE(view.searchField()->accessibleName(), u"Search cast"_s);
        QCOMPARE(view.searchField()->placeholderText(), u"Search cast"_s);
        QPushButton *mara = view.rowFor(u"character-mara"_s);
        QCOMPARE(mara->objectName(), u"story-cast-character-mara"_s);
        QCOMPARE(mara->accessibleName(), u"Mara Vale, Captain of the Gull"_s);
        QCOMPARE(view.rowFor(u"character-odo"_s)->accessibleName(), u"Odo"_s);
        // Nothing is chosen by itself, not even the protagonist.
        QVERIFY(!view.selectedCharacterID());
        QVERIFY(view.chooseState()->isVisible());

        // Created before the choice is made, so its count covers both presses of Space: one for
        // the choice and none for the repeat.
        QSignalSpy chosen(&view, &StoryCastView::selectedCharacterIDChanged);
        view.searchField()->setFocus();
        // The first Tab goes from the search to the protagonist's row and the second to Mara's,
        // which is the cast order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), mara);
        QTest::keyClick(mara, Qt::Key_Space);
        QCOMPARE(view.selectedCharacterID(), u"character-mara"_s);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(selectedRows(view), QStringList{u"character-mara"_s});
        QCOMPARE(accessibleValue(mara), u"Selected"_s);
        QCOMPARE(accessibleValue(view.rowFor(u"character-odo"_s)), QString());
        QVERIFY(view.detail()->isVisible());
        QCOMPARE(view.detail()->character()->id, u"character-mara"_s);
        // Choosing the chosen row again changes nothing.
        QTest::keyClick(mara, Qt::Key_Space);
        QCOMPARE(chosen.size(), 1);
    }

    // The selection is independent of the visible rows: filtering removes the mark along with the
    // row, but neither the chosen id nor the detail. Clearing the search brings the row back
    // already marked.
    void aSearchThatHidesTheChosenCharacterKeepsItsDetail()
    {
        StoryCastView &view = open(searchCast());
        view.setSelectedCharacterID(u"character-mara"_s);
        view.searchField()->setText(u"odo"_s);
        QVERIFY(selectedRows(view).isEmpty());
        QVERIFY(view.detail()->isVisible());
        QCOMPARE(view.detail()->character()->id, u"character-mara"_s);
        QCOMPARE(view.selectedCharacterID(), u"character-mara"_s);
        view.searchField()->clear();
        QCOMPARE(selectedRows(view), QStringList{u"character-mara"_s});
    }

    // The two widths lie on either side of the wide threshold, because losing the selection looks
    // different in each layout.
    void aRemovedCharacterClearsTheSelection_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 600;
    }
    void aRemovedCharacterClearsTheSelection()
    {
        QFETCH(int, width);
        QList<StoryCharacterPresentation> cast = searchCast();
        StoryCastView &view = open(cast, width);
        view.setSelectedCharacterID(u"character-mara"_s);
        QVERIFY(view.detail()->isVisible());
        QSignalSpy chosen(&view, &StoryCastView::selectedCharacterIDChanged);
        // A moved character stays chosen.
        cast.move(1, 3);
        view.setCharacters(cast);
        QCOMPARE(view.selectedCharacterID(), u"character-mara"_s);
        cast.removeAt(3);
        view.setCharacters(cast);
        // The spy has been listening since before the move, so a count of one shows that the move
        // emitted nothing and the removal emitted exactly once, with an empty optional as its
        // argument.
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().value<std::optional<QString>>(), std::nullopt);
        QVERIFY(!view.selectedCharacterID());
        // Wide, the list is still there and the detail's place shows the prompt to choose. Narrow,
        // the detail had replaced the list, so the list must come back and the way back must
        // disappear, or the user would be left on an empty pane.
        if (view.isWide()) {
            QVERIFY(view.chooseState()->isVisible());
        } else {
            QVERIFY(view.listColumn()->isVisible());
            QVERIFY(!view.backButton()->isVisible());
        }
    }

    void anUnknownSelectionWaitsForTheCastToChange()
    {
        // Built by hand because `open()` sets the cast before a test can select anything, and here
        // the selection has to come first.
        m_reveals = std::make_unique<PrivateImageReveals>();
        m_view = std::make_unique<StoryCastView>(*m_reveals);
        m_view->setSelectedCharacterID(u"character-later"_s);
        m_view->setCharacters(searchCast());
        m_view->resize(1000, 700);
        m_view->show();
        // The cast just set does not contain this id, yet it stays selected. That differs from a
        // removed character, whose id was in the previous cast and is cleared. Until the id turns
        // up, the pane shows the choose prompt, and once a cast contains it the detail fills
        // without another selection.
        QCOMPARE(m_view->selectedCharacterID(), u"character-later"_s);
        QVERIFY(m_view->chooseState()->isVisible());
        QList<StoryCharacterPresentation> grown = searchCast();
        grown.append(character(u"character-later"_s, u"Later"_s));
        m_view->setCharacters(grown);
        QCOMPARE(m_view->selectedCharacterID(), u"character-later"_s);
        QCOMPARE(m_view->detail()->character()->name, u"Later"_s);
    }

    // Rows are found and marked by id, never by name: two characters called Mara give two rows,
    // and choosing one leaves the other unmarked.
    void namesakesAreSeparateRows()
    {
        StoryCastView &view = open({character(u"character-a"_s, u"Mara"_s), character(u"character-b"_s, u"Mara"_s)});
        QCOMPARE(view.rows().size(), 2);
        view.rowFor(u"character-b"_s)->click();
        QCOMPARE(selectedRows(view), QStringList{u"character-b"_s});
    }

    // The needed width is 720 times the text scale, inclusive, with the scale counted up to 1.8.
    // 720 × 1.8 = 1296, so 1296 is wide and 1295 is not. At 2.0 the product would be 1440, yet
    // 1296 is still enough.
    void theWideLayoutNeedsAWidthThatStopsGrowingAtLargeText_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("wide");
        QTest::newRow("720 at 1.0") << 720.0 << 1.0 << true;
        QTest::newRow("719 at 1.0") << 719.0 << 1.0 << false;
        QTest::newRow("1296 at 1.8") << 1296.0 << 1.8 << true;
        QTest::newRow("1295 at 1.8") << 1295.0 << 1.8 << false;
        QTest::newRow("1296 at 2.0") << 1296.0 << 2.0 << true;
        QTest::newRow("1295 at 2.0") << 1295.0 << 2.0 << false;
    }
    void theWideLayoutNeedsAWidthThatStopsGrowingAtLargeText()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(bool, wide);
        QCOMPARE(StoryCastView::isWideLayout(width, scale), wide);
    }

    void theNarrowLayoutShowsTheDetailWithAWayBack()
    {
        StoryCastView &view = open(searchCast(), 600);
        QVERIFY(!view.isWide());
        // "a" keeps Mara's row, so it can be clicked, and gives the search a text whose survival
        // is checked after widening, narrowing and going back.
        view.searchField()->setText(u"a"_s);
        view.rowFor(u"character-mara"_s)->click();
        QVERIFY(!view.listColumn()->isVisible());
        QVERIFY(view.backButton()->isVisible());
        QCOMPARE(view.backButton()->text(), u"All characters"_s);
        QCOMPARE(view.backButton()->objectName(), u"story-cast-back"_s);
        // Widening keeps both the choice and the search.
        view.resize(1000, 700);
        QVERIFY(view.isWide());
        QVERIFY(view.listColumn()->isVisible() && view.detail()->isVisible());
        QVERIFY(!view.backButton()->isVisible());
        // Narrowing with a character still chosen brings the detail and its way back again. The
        // click then clears the selection, while the search text is left alone.
        view.resize(600, 700);
        view.backButton()->click();
        QVERIFY(!view.selectedCharacterID());
        QVERIFY(view.searchField()->isVisible());
        QCOMPARE(view.searchField()->text(), u"a"_s);
    }

    // Rows are made after the window's later controls, yet the keyboard goes from the search
    // through the rows; narrow, the focus follows the list and the detail as they take turns.
    void theKeyboardFollowsTheListAndTheDetail_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::newRow("editable: to the edit button") << true;
        QTest::newRow("read-only: to the way back") << false;
    }
    void theKeyboardFollowsTheListAndTheDetail()
    {
        QFETCH(bool, canEdit);
        // The pane sits in a window beside another control that exists before the cast is set.
        // Qt's tab chain follows creation order by default, so rows made later would come after
        // "Later control" unless the pane puts them behind the search field itself.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        PrivateImageReveals reveals;
        auto *view = new StoryCastView(reveals, &window);
        layout->addWidget(view);
        layout->addWidget(new QPushButton(u"Later control"_s, &window));
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setCharacters(searchCast());
        view->setEditing(canEdit, u"Busy."_s);
        QVERIFY(!view->isWide());

        view->searchField()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->rowFor(u"__you__"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QPushButton *mara = view->rowFor(u"character-mara"_s);
        QCOMPARE(QApplication::focusWidget(), mara);
        QTest::keyClick(mara, Qt::Key_Space);
        QVERIFY(!view->listColumn()->isVisible());
        // Choosing a row hides the list that held the focus, so the focus has to move into the
        // detail. It goes to the edit button when editing is possible. Otherwise that button is
        // disabled and cannot take it, so the way back does.
        QWidget *expected = canEdit ? static_cast<QWidget *>(view->detail()->editButton()) : view->backButton();
        QCOMPARE(QApplication::focusWidget(), expected);
        QTest::keyClick(view->backButton(), Qt::Key_Space);
        QVERIFY(view->listColumn()->isVisible());
        // The row is looked up again instead of reusing `mara`, so the check does not depend on
        // the same button object surviving the trip to the detail and back.
        QCOMPARE(QApplication::focusWidget(), view->rowFor(u"character-mara"_s));
    }

    // A saved edit changes the character under the focused edit button: the focus stays on it.
    void aChangedCharacterKeepsItsEditButtonFocused()
    {
        StoryCastView &view = open(searchCast());
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setEditing(true, {});
        view.setSelectedCharacterID(u"character-mara"_s);
        view.detail()->editButton()->setFocus();
        QList<StoryCharacterPresentation> edited = searchCast();
        edited[1].profile.insert(u"hair"_s, u"Copper red, cut short"_s);
        view.setCharacters(edited);
        QCOMPARE(view.detail()->character()->profile.value(u"hair"_s), u"Copper red, cut short"_s);
        // The edit button is fetched again after the cast changed, so this holds whether the
        // detail kept its button or made a new one: the focus must be on the one now shown.
        QCOMPARE(QApplication::focusWidget(), view.detail()->editButton());
    }

    // While a saved edit is written the story is busy and its edit button unavailable; the one
    // that opened the sheet keeps the window's keyboard (it would go to the window's next
    // control, the toolbar's first) through the save and the character's new detail, and takes
    // no press until the story is free again.
    void theEditButtonKeepsTheKeyboardThroughASave()
    {
        StoryCastView &view = open(searchCast());
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setEditing(true, {});
        view.setSelectedCharacterID(u"character-mara"_s);
        view.detail()->editButton()->setFocus();
        QDialog sheet(&view);
        sheet.open();
        QTRY_VERIFY(sheet.isActiveWindow());
        // `view.window()->focusWidget()` is the widget this window remembers for itself, while
        // `QApplication::focusWidget()` belongs to the active window, now the sheet. Only the
        // former can show that the button keeps its place while the sheet is open.
        QCOMPARE(view.window()->focusWidget(), view.detail()->editButton());

        view.setEditing(false, u"Wait for the story to be saved."_s);
        QPushButton *held = view.detail()->editButton();
        QCOMPARE(view.window()->focusWidget(), held);
        // The button has to stay enabled although editing is off, because Qt moves the focus away
        // from a widget that gets disabled. The block on presses is therefore checked separately,
        // by clicking and counting no `editRequested`.
        QVERIFY(held->isEnabled());
        QSignalSpy edits(&view, &StoryCastView::editRequested);
        held->click();
        QCOMPARE(edits.size(), 0);
        QList<StoryCharacterPresentation> edited = searchCast();
        edited[1].profile.insert(u"hair"_s, u"Copper red, cut short"_s);
        // The saved character arrives while the story is still busy, so the refreshed detail must
        // keep both the focus and the enabled button without editing having been allowed again.
        view.setCharacters(edited);
        QCOMPARE(view.window()->focusWidget(), view.detail()->editButton());
        QVERIFY(view.detail()->editButton()->isEnabled());

        view.setEditing(true, {});
        sheet.close();
        // As the window manager, or the app where there is none, gives the window back.
        view.activateWindow();
        QTRY_VERIFY(view.isActiveWindow());
        QTRY_COMPARE(QApplication::focusWidget(), view.detail()->editButton());
        view.detail()->editButton()->click();
        // One request in total: the press made during the save was dropped, not kept for later,
        // and the button works again once editing is allowed.
        QCOMPARE(edits.size(), 1);
    }

    // ---- The character detail

    void relationshipBoxesAreForEveryoneButThePlayer_data()
    {
        QTest::addColumn<bool>("protagonist");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("protagonist with axes")
            << true << QStringList{u"Personal state"_s, u"Identity and current appearance"_s};
        QTest::newRow("character without axes")
            << false
            << QStringList{u"Personal state"_s, u"Mara toward you"_s, u"You toward Mara"_s,
                           u"Identity and current appearance"_s};
    }
    // The two rows are opposites. The protagonist is given axes in both directions and still gets
    // no relationship boxes, while the other character has none recorded and gets both. So the
    // boxes depend on who the character is, not on whether there is data.
    void relationshipBoxesAreForEveryoneButThePlayer()
    {
        QFETCH(bool, protagonist);
        QFETCH(QStringList, titles);
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s);
        shown.isProtagonist = protagonist;
        shown.personal = {{u"energy"_s, u"Energy"_s, 40}};
        if (protagonist) {
            shown.towardPlayer = {{u"bond"_s, u"Bond"_s, 10}};
            shown.fromPlayer = {{u"trust"_s, u"Trust"_s, 5}};
        }
        StoryCharacterDetail &detail = detailOf(shown);
        QCOMPARE(boxTitles(detail), titles);
        // Guard topics and connections follow the other rule: neither list is filled here, so
        // their boxes are not created at all.
        QVERIFY(!detail.findChild<QWidget *>(u"story-character-guard"_s));
        QVERIFY(!detail.findChild<QWidget *>(u"story-character-connections"_s));
    }

    // Values appear in their shortest form, so 3.0 reads "3" and 0.1 has no trailing digits.
    // Negative zero keeps its sign. A missing value is not zero: it has its own text and its own
    // symbol.
    void axisValuesReadAsRecorded_data()
    {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("3") << std::optional<double>(3.0) << u"3"_s << u"number.circle"_s;
        QTest::newRow("2.5") << std::optional<double>(2.5) << u"2.5"_s << u"number.circle"_s;
        QTest::newRow("-0.5") << std::optional<double>(-0.5) << u"-0.5"_s << u"number.circle"_s;
        QTest::newRow("-0") << std::optional<double>(-0.0) << u"-0"_s << u"number.circle"_s;
        QTest::newRow("0.1") << std::optional<double>(0.1) << u"0.1"_s << u"number.circle"_s;
        QTest::newRow("none") << std::optional<double>() << u"Not recorded"_s << u"questionmark.circle"_s;
    }
    void axisValuesReadAsRecorded()
    {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s);
        shown.guardScopes = {{u"home"_s, u"Home"_s, value}};
        StoryCharacterDetail &detail = detailOf(shown);
        // Guard by topic starts collapsed and opens from the keyboard.
        QToolButton *guard = detail.guardToggle();
        QCOMPARE(guard->text(), u"Guard by topic"_s);
        // The row is found by its topic's id, here "home". It exists even while the group is
        // collapsed and is merely hidden, so its visibility can be compared before and after the
        // toggle.
        QWidget *row = detail.findChild<QWidget *>(u"story-axis-home"_s);
        QVERIFY(!row->isVisible());
        QTest::keyClick(guard, Qt::Key_Space);
        QVERIFY(row->isVisible());
        QCOMPARE(row->findChild<QLabel *>(u"story-axis-value"_s)->text(), text);
        QCOMPARE(row->findChild<SymbolLabel *>(u"story-axis-symbol"_s)->symbol(), symbol);
        QCOMPARE(row->accessibleName(), u"Home"_s);
        QCOMPARE(row->accessibleDescription(), text);
    }

    // `section` says whether the detail makes room for a portrait at all, and `image` whether one
    // is finally shown. A web address alone gives no section. Unreadable data keeps the section
    // but shows no image unless a readable file can stand in. "file" and "missing" are markers
    // that the test turns into paths, since its folder exists only while it runs.
    void portraitsComeFromDataOrAFileOnly_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("hasData");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("section");
        QTest::addColumn<bool>("image");
        const QByteArray png = pngImage(8, 6);
        QTest::newRow("data") << png << true << QString() << true << true;
        QTest::newRow("file") << QByteArray() << false << u"file"_s << true << true;
        QTest::newRow("web only") << QByteArray() << false << u"https://example.com/p.png"_s << false << false;
        QTest::newRow("bad data, no url") << QByteArray("not an image") << true << QString() << true << false;
        QTest::newRow("bad data, then file") << QByteArray("not an image") << true << u"file"_s << true << true;
        QTest::newRow("bad data, unreadable file")
            << QByteArray("not an image") << true << u"missing"_s << true << false;
    }
    void portraitsComeFromDataOrAFileOnly()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, hasData);
        QFETCH(QString, url);
        QFETCH(bool, section);
        QFETCH(bool, image);
        QTemporaryDir folder;
        QFile file(folder.filePath(u"portrait.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngImage(10, 12));
        file.close();
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s, u"Captain"_s);
        StoryCharacterPortrait portrait;
        // Data is assigned only when the row has it, which keeps a portrait without data distinct
        // from one whose data is present but cannot be decoded.
        if (hasData)
            portrait.data = data;
        if (url == u"file"_s)
            portrait.url = QUrl::fromLocalFile(file.fileName());
        else if (url == u"missing"_s)
            portrait.url = QUrl::fromLocalFile(folder.filePath(u"gone.png"_s));
        else if (!url.isEmpty())
            portrait.url = QUrl(url);
        shown.portrait = portrait;

        StoryCastView &view = open({shown});
        // The spy is attached before the selection that starts the portrait's loading, so the
        // first settling cannot be missed. The detail already exists at this point, though nothing
        // is chosen.
        QSignalSpy settled(view.detail(), &StoryCharacterDetail::portraitSettled);
        view.setSelectedCharacterID(shown.id);
        StoryCharacterDetail &detail = *view.detail();
        QCOMPARE(detail.portraitSection() != nullptr, section);
        // Without a section there is no portrait to settle, and the wait below would run until it
        // timed out.
        if (!section)
            return;
        // `wait()` succeeds only for a signal emitted after it is called, so the portrait has to
        // settle from the event loop and not inside the selection. It also settles when decoding
        // fails, and then the portrait view stays hidden.
        QVERIFY(settled.wait(::tessary::test::tryPatience));
        QCOMPARE(detail.portraitView()->isVisible(), image);
        // A redraw of the same portrait decodes nothing again.
        const int decodings = StoryCharacterDetail::portraitDecodings();
        shown.caption = u"Admiral"_s;
        view.setCharacters({shown});
        // The changed caption forces a redraw, which settles a second time before `setCharacters`
        // returns, with the decode counter unchanged. This also holds for the rows with bad data,
        // so a failed decoding is remembered and not tried again.
        QCOMPARE(settled.size(), 2);
        QCOMPARE(StoryCharacterDetail::portraitDecodings(), decodings);
        QCOMPARE(detail.portraitView()->isVisible(), image);
    }

    void aMaskedPortraitWaitsForItsReveal()
    {
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s, u"Captain"_s);
        // This portrait is used only to compute an identity and is replaced before the view sees
        // it, so the path does not need to lead to a file.
        shown.portrait = StoryCharacterPortrait{QByteArray(), QUrl::fromLocalFile(u"/tmp/none.png"_s)};
        // Empty data names no digest; the character and the file still name the image.
        PrivateImageIdentity expected;
        expected.urls = {QUrl::fromLocalFile(u"/tmp/none.png"_s).toString()};
        expected.tokens = {u"character-mara"_s};
        QCOMPARE(StoryCharacterDetail::portraitIdentity(shown), expected);

        const QByteArray png = pngImage(8, 6);
        shown.portrait = StoryCharacterPortrait{png, std::nullopt};
        StoryCastView &view = open({shown});
        view.setMasksImages(true);
        QSignalSpy settled(view.detail(), &StoryCharacterDetail::portraitSettled);
        view.setSelectedCharacterID(shown.id);
        QVERIFY(settled.wait(::tessary::test::tryPatience));
        PrivateMaskedImage *portrait = view.detail()->portraitView();
        QCOMPARE(portrait->identity().tokens, QSet<QString>{u"character-mara"_s});
        QCOMPARE(portrait->identity().digests, QSet<std::uint64_t>{PrivateImageIdentity::digest(png)});
        QVERIFY(portrait->isConcealed());
        // Another view revealing the same character reveals this portrait.
        PrivateImageIdentity elsewhere;
        elsewhere.tokens = {u"character-mara"_s};
        // The reveal carries only the character's token, with no digest or address, while the
        // portrait's identity holds a token and a digest. One shared part is enough to uncover it.
        m_reveals->reveal(elsewhere);
        QVERIFY(!portrait->isConcealed());
        view.setMasksImages(false);
        QVERIFY(!portrait->isConcealed());
    }

    void theIdentityBoxListsAppearance_data()
    {
        // A profile whose values are all empty counts as nothing recorded and gets the
        // placeholder, like a missing profile. A key the box does not list, but which has a value,
        // gives neither an appearance row nor the placeholder.
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<bool>("appearance");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("look only") << QMap<QString, QString>{{u"look"_s, u"Tall, in a grey coat"_s}} << true << false;
        QTest::newRow("all empty") << QMap<QString, QString>{{u"look"_s, QString()}, {u"role"_s, QString()}} << false
                                   << true;
        QTest::newRow("none") << QMap<QString, QString>() << false << true;
        QTest::newRow("unlisted key") << QMap<QString, QString>{{u"zz-unlisted"_s, u"x"_s}} << false << false;
    }
    void theIdentityBoxListsAppearance()
    {
        // The `Profile` alias is needed here: `QFETCH` is a macro, and the comma in `QMap<QString,
        // QString>` would split the type into two arguments.
        QFETCH(Profile, profile);
        QFETCH(bool, appearance);
        QFETCH(bool, placeholder);
        StoryCharacterDetail &detail = detailOf(character(u"character-mara"_s, u"Mara"_s, {}, profile));
        QWidget *look = detail.findChild<QWidget *>(u"story-profile-look"_s);
        QCOMPARE(look != nullptr, appearance);
        if (look)
            QCOMPARE(look->findChildren<QLabel *>().first()->text(), u"Appearance"_s);
        QCOMPARE(detail.findChild<QLabel *>(u"story-profile-empty"_s) != nullptr, placeholder);
        if (placeholder)
            QCOMPARE(detail.findChild<QLabel *>(u"story-profile-empty"_s)->text(), u"No appearance recorded."_s);
    }

    void profileLabelsAndSpokenConnections()
    {
        QCOMPARE(StoryCharacterDetail::profileLabel(u"look"_s), u"Appearance"_s);
        QCOMPARE(StoryCharacterDetail::profileLabel(u"role"_s), u"Role"_s);
        // "look" has a label of its own, while other keys get a capital first letter and lower
        // case after it, so the inner capital of "bodyType" is lost.
        QCOMPARE(StoryCharacterDetail::profileLabel(u"bodyType"_s), u"Bodytype"_s);
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s);
        shown.connections = {{u"r1"_s, u"Mara → Odo: sworn rivals"_s}, {u"r2"_s, u"Mara and Ines share a cabin"_s}};
        StoryCharacterDetail &detail = detailOf(shown);
        // The spoken name replaces the arrow with "toward", which a screen reader can say. A
        // connection without an arrow is spoken exactly as written.
        QCOMPARE(detail.findChild<QLabel *>(u"story-connection-r1"_s)->accessibleName(),
                 u"Mara toward Odo: sworn rivals"_s);
        QCOMPARE(detail.findChild<QLabel *>(u"story-connection-r2"_s)->accessibleName(),
                 u"Mara and Ines share a cabin"_s);
        QVERIFY(boxTitles(detail).contains(u"Named connections"_s));
    }

    void theEditButtonSaysWhyItIsUnavailable_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("help");
        // The reason is passed here although editing is allowed, to show that it is not used: the
        // tooltip then explains what an edit affects.
        QTest::newRow("editable") << true << u"ignored"_s << u"Changes only this story"_s;
        QTest::newRow("blocked") << false << u"Wait for the turn."_s << u"Wait for the turn."_s;
        QTest::newRow("blocked without reason") << false << QString() << QString();
    }
    void theEditButtonSaysWhyItIsUnavailable()
    {
        QFETCH(bool, canEdit);
        QFETCH(QString, reason);
        QFETCH(QString, help);
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s, u"Captain"_s);
        StoryCastView &view = open({shown});
        // Set before anything is selected, so the view has to remember the state and apply it when
        // the detail is filled.
        view.setEditing(canEdit, reason);
        view.setSelectedCharacterID(shown.id);
        QPushButton *edit = view.detail()->editButton();
        QCOMPARE(edit->objectName(), u"story-character-edit"_s);
        QCOMPARE(edit->text(), u"Edit this story"_s);
        QCOMPARE(edit->accessibleName(), u"Edit Mara, Captain in this story"_s);
        QCOMPARE(edit->isEnabled(), canEdit);
        QCOMPARE(edit->toolTip(), help);
        QSignalSpy edits(&view, &StoryCastView::editRequested);
        // Qt ignores `click()` on a disabled button, so the blocked rows emit nothing. Here the
        // button did not hold the keyboard before editing was blocked, so it really is disabled,
        // unlike the one held through a save.
        edit->click();
        QCOMPARE(edits.size(), canEdit ? 1 : 0);
        if (canEdit)
            QCOMPARE(edits.first().first().value<StoryCharacterPresentation>().id, shown.id);
    }

    void aLongNamePutsTheEditButtonUnderIt()
    {
        // The second name is one long word with no place to break, so it cannot wrap to make room
        // and the button has to move to a second line. The checks retry because the header may be
        // laid out only after the selection returns.
        StoryCastView &view = open({character(u"a"_s, u"Mara"_s),
                                    character(u"b"_s, u"Maraventhalioquesterilanovasquezdelmarromeroperegrinatrix"_s)});
        view.setSelectedCharacterID(u"a"_s);
        QTRY_VERIFY(!view.detail()->headerLayout()->isTwoLines());
        view.setSelectedCharacterID(u"b"_s);
        QTRY_VERIFY(view.detail()->headerLayout()->isTwoLines());
    }

    // ---- Inside the workspace

    void theWorkspaceReadsTheCastOncePerRevision()
    {
        int replays = 0;
        // Wraps the real replayer to count its runs, so the pane gets a genuine cast while the
        // test sees how often the story is replayed. `replays` is captured by reference and must
        // outlive the model, hence its place above it.
        FakeStoryWorkspaceCoordinator model(fixtureLibrary(), [&replays](const StoryDocument &story) {
            ++replays;
            return shippedMechanicsReplayer()(story);
        });
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        model.selectStory(u"A1B2C3D4-harbour"_s);
        view.panePicker()->setCurrentIndex(1);
        QCOMPARE(view.currentPane(), view.castView());
        QVERIFY(!view.castView()->characters().isEmpty());
        const int afterSelection = replays;
        // Up to this point the story may have been replayed once at most. The exact number is
        // kept, and everything after it must add nothing.
        QVERIFY(afterSelection <= 1);
        for (int i = 0; i < 3; ++i) {
            // The signal is sent although the story has not changed. `grab()` then renders the
            // window, so a read put off until painting would be counted as well.
            Q_EMIT model.changed();
            view.grab();
        }
        view.panePicker()->setCurrentIndex(2);
        view.grab();
        QCOMPARE(replays, afterSelection);

        // A chosen character is the workspace's, and its edit opens the character sheet.
        const QString id = view.castView()->characters().first().id;
        // The ledger is the current pane at this point. Choosing a row in the cast behind it still
        // sets the workspace's selection, so the choice does not depend on the cast being shown.
        view.castView()->rowFor(id)->click();
        QCOMPARE(view.selectedCharacterID(), id);
        view.panePicker()->setCurrentIndex(1);
        view.castView()->detail()->editButton()->click();
        QVERIFY(view.activeSheet());
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::character);
    }

    // Each streamed piece of a turn tells the workspace that something changed: a pane that is
    // not shown reads nothing, and catches up when it comes forward.
    void onlyTheShownPaneReads()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        StoriesView view(model, StoriesView::Environment{});
        view.resize(1100, 800);
        view.show();
        model.selectStory(u"A1B2C3D4-harbour"_s);
        // Taken after the story is selected, so reads made while opening it do not count against
        // the streaming below.
        const int castBefore = model.castReads;
        const int ledgerBefore = model.ledgerReads;
        for (int i = 0; i < 3; ++i)
            model.setStreamingNarrative(u"The tide"_s + QString(i, u'.'));
        QCOMPARE(model.castReads, castBefore);
        QCOMPARE(model.ledgerReads, ledgerBefore);

        view.panePicker()->setCurrentIndex(1);
        QVERIFY(!view.castView()->characters().isEmpty());
        QCOMPARE(model.ledgerReads, ledgerBefore);
        view.panePicker()->setCurrentIndex(2);
        // The ledger catches up with a single read when it comes forward, however many pieces
        // arrived while it was hidden.
        QCOMPARE(model.ledgerReads, ledgerBefore + 1);
        const int castShown = model.castReads;
        model.setStreamingNarrative(u"The tide turns."_s);
        // The cast has been shown and is hidden again by now, so having been opened once does not
        // make a pane keep reading in the background.
        QCOMPARE(model.castReads, castShown);
    }

    void portraitsAreMaskedWhenTheWindowCannotSay()
    {
        FakeStoryWorkspaceCoordinator model(fixtureLibrary());
        // The environment is left empty, so nothing tells the view whether images should be
        // masked, and the portrait must come out masked. The cast is set directly on the pane,
        // with no story selected and the window never shown, and the portrait still settles.
        StoriesView view(model, StoriesView::Environment{});
        StoryCharacterPresentation shown = character(u"character-mara"_s, u"Mara"_s);
        shown.portrait = StoryCharacterPortrait{pngImage(4, 4), std::nullopt};
        view.castView()->setCharacters({shown});
        QSignalSpy settled(view.castView()->detail(), &StoryCharacterDetail::portraitSettled);
        view.castView()->setSelectedCharacterID(shown.id);
        QVERIFY(settled.wait(::tessary::test::tryPatience));
        QVERIFY(view.castView()->detail()->portraitView()->isMasked());
    }
};

// Supplies `main()` with the application object that widgets need and runs the class's slots. The
// generated file is included below because the class and its `Q_OBJECT` are declared in this
// source file rather than in a header.
QTEST_MAIN(tst_StoryCastView)
#include "tst_StoryCastView.moc"
