/*
 * Clicks and types its way through the popover and checks the widgets, the bound text and the
 * stored document against each other. Data passes from the popover to a PromptLibraryStore and on
 * to a MemoryStorage that the tests can fill and read directly, while inserted text comes back
 * through a binding into m_text. Tests that put prompts straight into the storage must then build
 * a new store, and must do so before they make a button, because the button refers to the store it
 * was given.
 */
#include "PromptLibraryButton.h"
#include "PromptLibraryStore.h"
#include "PromptLibraryTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps what was saved, as the file would.
class MemoryStorage final : public PromptLibraryStoring {
public:
    // Open to the tests, which put prompts here before building a store and compare it afterwards
    // with what the store saved.
    PromptLibraryDocument stored;
    PromptLibraryDocument load() override { return stored; }
    void save(const PromptLibraryDocument &document) override
    {
        // Comes before the assignment, so a document that validate() rejects by throwing leaves
        // the last good one in place.
        document.validate();
        stored = document;
    }
    void eraseLibrary() override { stored = {}; }
};

} // namespace

// The prompt library's popover beside a text: saving the text under a name, putting a saved
// prompt in its place, deleting; read-only in private mode.
class tst_PromptLibraryButton : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryStorage> m_storage;
    // Shares ownership of the storage, so replacing the store keeps the stored document.
    std::unique_ptr<PromptLibraryStore> m_library;
    // Plays the part of the text beside the button; saving reads it and inserting overwrites it.
    QString m_text;

    // Makes a button and shows it. Its binding captures this, and it refers to the store m_library
    // holds at this moment, so m_library must not be replaced while the button lives.
    std::unique_ptr<PromptLibraryButton> button(PromptLibraryCategory category = PromptLibraryCategory::chat)
    {
        auto made = std::make_unique<PromptLibraryButton>(
            *m_library, category,
            PromptTextBinding{[this] { return m_text; }, [this](const QString &text) { m_text = text; }});
        made->show();
        return made;
    }

    // Opens the popover with a real click. The button toggles, so this is for a closed popover
    // only; a second click would close it.
    PromptLibraryPopover &open(PromptLibraryButton &button)
    {
        button.click();
        Q_ASSERT(button.popover());
        return *button.popover();
    }

private Q_SLOTS:
    void init()
    {
        m_storage = std::make_shared<MemoryStorage>();
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
        m_text = u"Explain this simply."_s;
    }

    void theButtonOpensATitledPopover_data()
    {
        QTest::addColumn<PromptLibraryCategory>("category");
        QTest::addColumn<QString>("title");
        QTest::newRow("chat") << PromptLibraryCategory::chat << u"Chat Prompts"_s;
        // The title uses the plural of the category here and for stories, but not for chat.
        QTest::newRow("image") << PromptLibraryCategory::image << u"Images Prompts"_s;
        QTest::newRow("story") << PromptLibraryCategory::story << u"Stories Prompts"_s;
    }
    void theButtonOpensATitledPopover()
    {
        QFETCH(PromptLibraryCategory, category);
        QFETCH(QString, title);
        auto made = button(category);
        QCOMPARE(made->accessibleName(), u"Prompt Library"_s);
        PromptLibraryPopover &popover = open(*made);
        QCOMPARE(popover.title()->text(), title);
        QVERIFY(popover.width() == PromptLibraryPopover::popoverWidth);
        QVERIFY(popover.emptyLabel()->isVisible());
        QVERIFY(!popover.list()->isVisible());
        QVERIFY(!popover.readOnlyNote()->isVisible());
        // The same button closes the popover again.
        made->click();
        QVERIFY(!made->isPresented());
    }

    void saveIsEnabledOnlyWithANameAndAText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both") << u"Name"_s << u"Text"_s << true;
        QTest::newRow("spaces for a name") << u"   "_s << u"Text"_s << false;
        QTest::newRow("empty text") << u"Name"_s << QString() << false;
        QTest::newRow("spaces and newlines") << u"Name"_s << u" \n \n"_s << false;
        // The length limit is no reason to disable saving: the name is refused only when the save
        // is tried, with a message that tells the user why.
        QTest::newRow("129 characters") << QString(129, u'n') << u"Text"_s << true;
    }
    void saveIsEnabledOnlyWithANameAndAText()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        // Set before the popover opens, so the button's state comes from the text as it was at
        // opening.
        m_text = text;
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        QTest::keyClicks(popover.nameField(), name);
        QCOMPARE(popover.saveButton()->isEnabled(), enabled);
    }

    void savingKeepsDuplicatesAndEmptiesTheName()
    {
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        for (int i = 0; i < 2; ++i) {
            QTest::keyClicks(popover.nameField(), u"Same"_s);
            // Return in the field does not save.
            QTest::keyClick(popover.nameField(), Qt::Key_Return);
            // In the first round this is 0 and in the second 1, the count before the click, which
            // shows that Return added nothing.
            QCOMPARE(m_library->document().prompts.size(), i);
            popover.saveButton()->click();
            QCOMPARE(popover.nameField()->text(), QString());
            QVERIFY(made->isPresented());
        }
        // Names need not be unique: two prompts called "Same" are both kept and each gets a row of
        // its own.
        QCOMPARE(m_library->promptsInCategory(PromptLibraryCategory::chat).size(), 2);
        QCOMPARE(popover.insertButtons().size(), 2);
        QVERIFY(popover.list()->isVisible());
        // The rows are there to see, not only in the layout.
        for (QAbstractButton *insert : popover.insertButtons())
            QVERIFY(insert->isVisible());
        // With two rows the list is at least as tall as its content wants to be, so nothing needs
        // scrolling.
        QVERIFY(popover.list()->height() >= popover.list()->widget()->sizeHint().height());
    }

    void aNameTooLongShowsTheStoresMessageAndStays()
    {
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        const QString name(129, u'n');
        QTest::keyClicks(popover.nameField(), name);
        popover.saveButton()->click();
        // The refused prompt must not linger in the store's document either, and the typed name
        // stays in the field for the user to shorten.
        QVERIFY(m_library->document().prompts.isEmpty());
        QVERIFY(popover.errorLabel()->isVisible());
        QCOMPARE(popover.errorLabel()->text(), u"Use a name shorter than 128 characters."_s);
        QCOMPARE(popover.nameField()->text(), name);
    }

    void eachCategoryListsOnlyItsOwnPrompts()
    {
        auto chat = button(PromptLibraryCategory::chat);
        PromptLibraryPopover &chatPopover = open(*chat);
        QTest::keyClicks(chatPopover.nameField(), u"Chat only"_s);
        chatPopover.saveButton()->click();
        QCOMPARE(chatPopover.insertButtons().size(), 1);
        for (const auto category : {PromptLibraryCategory::image, PromptLibraryCategory::story}) {
            // Uses the same store as the chat button, so an empty list here comes from filtering
            // by category.
            auto other = button(category);
            PromptLibraryPopover &popover = open(*other);
            QVERIFY(popover.insertButtons().isEmpty());
            QVERIFY(popover.emptyLabel()->isVisible());
        }
    }

    void insertingReplacesTheWholeTextAndCloses()
    {
        m_storage->stored.prompts << savedPrompt(u"Saved"_s, u"The saved prompt."_s);
        // The store made in init() was built before this prompt was added, so a new one is built
        // over the same storage.
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        popover.insertButtons().at(0)->click();
        QCOMPARE(m_text, u"The saved prompt."_s);
        QVERIFY(!made->isPresented());
        // Inserting counts as a use, and the count is saved at once.
        QCOMPARE(m_storage->stored.prompts[0].useCount, 1);
    }

    void deletingRemovesTheRow()
    {
        m_storage->stored.prompts << savedPrompt(u"First"_s, u"a"_s) << savedPrompt(u"Second"_s, u"b"_s);
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        // The accessible name includes the prompt's name; otherwise every delete button would
        // sound the same to a screen reader.
        QCOMPARE(popover.deleteButtons().at(0)->accessibleName(), u"Delete First"_s);
        popover.deleteButtons().at(0)->click();
        QCOMPARE(popover.insertButtons().size(), 1);
        // The remaining row must still be in sight, not merely present after the list is rebuilt.
        QVERIFY(popover.insertButtons().at(0)->isVisible());
        QVERIFY(popover.list()->height() > 0);
        QCOMPARE(m_storage->stored.prompts.size(), 1);
        QCOMPARE(m_storage->stored.prompts[0].name, u"Second"_s);
    }

    void privateModeAllowsOnlyInserting()
    {
        m_storage->stored.prompts << savedPrompt(u"A"_s, u"first"_s, PromptLibraryCategory::chat, 1, 100)
                                  << savedPrompt(u"B"_s, u"second"_s, PromptLibraryCategory::chat, 1, 200);
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        // Typed while the mode is still off, since the field is disabled once it is on.
        QTest::keyClicks(popover.nameField(), u"Half typed"_s);
        m_library->enterPrivateMode();
        // The half-typed name goes when the mode changes.
        QCOMPARE(made->proposedName(), QString());
        QCOMPARE(popover.nameField()->text(), QString());
        QVERIFY(popover.readOnlyNote()->isVisible());
        QVERIFY(!popover.nameField()->isEnabled());
        QVERIFY(!popover.saveButton()->isEnabled());
        for (QAbstractButton *remove : popover.deleteButtons())
            QVERIFY(!remove->isEnabled());

        const PromptLibraryDocument before = m_storage->stored;
        // B is listed before A, so A is the second row. Using the lower row matters: a recorded
        // use could move it to the top.
        QCOMPARE(popover.insertButtons().at(1)->accessibleName(), u"A"_s);
        popover.insertButtons().at(1)->click();
        QCOMPARE(m_text, u"first"_s);
        // Outside private mode an insertion raises the use count. Here the text is replaced but
        // the stored document stays exactly equal, and the order in memory checked next does not
        // change either.
        QCOMPARE(m_storage->stored, before);
        QCOMPARE(m_library->promptsInCategory(PromptLibraryCategory::chat).at(0).name, u"B"_s);
    }

    void aLongListScrollsWithinItsHeight()
    {
        for (int i = 0; i < 40; ++i)
            m_storage->stored.prompts << savedPrompt(u"Prompt %1"_s.arg(i), QString(400, u'w'));
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
        auto made = button();
        PromptLibraryPopover &popover = open(*made);
        QVERIFY(popover.list()->height() <= PromptLibraryPopover::maximumListHeight);
        // A maximum above 0 means the content is taller than the view, so the rows past the limit
        // can be reached by scrolling.
        QVERIFY(popover.list()->verticalScrollBar()->maximum() > 0);
    }
};

// The popover and its fields are widgets, so the tests need the QApplication this starts.
QTEST_MAIN(tst_PromptLibraryButton)
#include "tst_PromptLibraryButton.moc"
