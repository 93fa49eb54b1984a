/*
 * Works the preset button and its popover with clicks and keystrokes, then compares the workspace
 * form, the preset library and the rows on show. Before each test init() builds a workspace with
 * one cloud model and an empty library over in-memory storage. store() replaces that library with
 * one that starts from given presets, so it has to run before button(), which builds on the
 * current library. open() then clicks the button to bring up the popover that the tests read.
 */
#include "ImageWorkspaceTestSupport.h"

#include "ImagePresetButton.h"
#include "PromptLibraryStore.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The part before the first colon is the provider and the rest is the model, so the line shown for
// it is "Runware · runware:100@1", with the second colon kept.
const QString presetCloudModel = u"runware:runware:100@1"_s;

// Keeps what was saved, as the file would.
class PresetStorage final : public PromptLibraryStoring {
public:
    PromptLibraryDocument stored;
    PromptLibraryDocument load() override { return stored; }
    void save(const PromptLibraryDocument &document) override
    {
        // Validation comes before the assignment, so if it throws, stored still holds the last
        // accepted document.
        document.validate();
        stored = document;
    }
    void eraseLibrary() override { stored = {}; }
};

// Fills a complete preset whose prompt differs from the one that init() types, so a test can tell
// that the preset was applied. Use count and update time are parameters because the display order
// depends on them. Each call makes a new ID, which keeps presets with equal arguments distinct.
ImageGenerationPreset storedPreset(const QString &name, std::optional<ModelID> model, std::int64_t useCount = 0,
                                   double updatedAt = 700'000'000)
{
    ImageGenerationPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.modelID = std::move(model);
    preset.prompt = u"A harbour at dusk"_s;
    preset.steps = 8;
    preset.size = u"1024x1024"_s;
    preset.guidance = 3;
    preset.imageCount = 1;
    preset.useCount = useCount;
    preset.createdAt = Timestamp{699'000'000};
    preset.updatedAt = Timestamp{updatedAt};
    return preset;
}

// Returns the accessible names of the rows in display order, each made of the preset's name, a
// comma and its model line, such as "Two, Current model".
QStringList rowTexts(const ImagePresetPopover &popover)
{
    QStringList names;
    for (QAbstractButton *button : popover.applyButtons())
        names << button->accessibleName();
    return names;
}

} // namespace

// The preset button beside the image prompt: the form saved as a named preset, presets applied
// to the form and deleted; read-only in private mode.
class tst_ImagePresetButton : public QObject {
    Q_OBJECT

    std::unique_ptr<WorkspaceHarness> m_harness;
    // Shared with the library, so store() can fill the same storage that the next library is built
    // over.
    std::shared_ptr<PresetStorage> m_storage;
    std::unique_ptr<PromptLibraryStore> m_library;

    ImageGenerationViewModel &workspace() const { return *m_harness->model; }

    // The caller owns the button. As a local of the test it is destroyed before cleanup() drops
    // the library and the workspace it was built on.
    std::unique_ptr<ImagePresetButton> button()
    {
        auto made = std::make_unique<ImagePresetButton>(*m_library, workspace());
        made->show();
        return made;
    }

    // A click toggles the popover, so a second call on the same button would close it. The
    // returned popover is reached through the button and must not be used after it.
    ImagePresetPopover &open(ImagePresetButton &button)
    {
        button.click();
        Q_ASSERT(button.popover());
        return *button.popover();
    }

    // Fills the storage first and then makes a new library over it, so the presets arrive as
    // already stored ones and not through a save. Their order in the list becomes the stored
    // order.
    void store(const QList<ImageGenerationPreset> &presets)
    {
        m_storage->stored.imagePresets = presets;
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
    }

private Q_SLOTS:
    void init()
    {
        m_harness = std::make_unique<WorkspaceHarness>();
        const ModelDescriptor cloud = imageModel(presetCloudModel);
        m_harness->useProviders({{ProviderID::runware, {cloud}}});
        ImageGenerationViewModel &model = m_harness->make();
        // The model has to be listed before it is selected, and a preset that names it can be
        // applied because it is in this list.
        model.setProviderModels({cloud});
        model.selectProviderModel(cloud.id);
        model.setPrompt(u"A lighthouse at dusk"_s);
        m_storage = std::make_shared<PresetStorage>();
        m_library = std::make_unique<PromptLibraryStore>(m_storage);
    }

    // Drops the library and then the workspace, so nothing of one test reaches the next. The
    // storage is replaced by the next init().
    void cleanup()
    {
        m_library.reset();
        m_harness.reset();
    }

    void theButtonAndItsPopover()
    {
        auto made = button();
        QCOMPARE(made->accessibleName(), u"Generation Presets"_s);
        QCOMPARE(made->toolTip(), u"Generation Presets"_s);
        QCOMPARE(made->accessibleDescription(), u"Save or reuse the current image model and generation settings"_s);
        ImagePresetPopover &popover = open(*made);
        QCOMPARE(popover.title()->text(), u"Image Presets"_s);
        QCOMPARE(popover.width(), 390);
        // isHidden() reads the widget's own state and doesn't depend on whether its parents are on
        // screen.
        QVERIFY(popover.readOnlyNote()->isHidden());
        QCOMPARE(popover.explanation()->text(), u"Presets save the model, prompt, size, seed, and compatible "
                                                u"controls. Reference images are never copied into a preset."_s);
        QCOMPARE(popover.nameField()->placeholderText(), u"Preset name"_s);
        QVERIFY(!popover.emptyLabel()->isHidden());
        QCOMPARE(popover.emptyLabel()->text(), u"No saved presets yet."_s);
        QVERIFY(popover.list()->isHidden());
        // The second click closes what the first one opened.
        made->click();
        QVERIFY(!made->isPresented());
    }

    // A name of spaces, tabs and line breaks counts as empty, while an empty prompt doesn't stop a
    // save.
    void saveFollowsTheNameOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << u"A fox"_s << false;
        QTest::newRow("blank") << u"  \n\t "_s << u"A fox"_s << false;
        QTest::newRow("named") << u"Dusk"_s << u"A fox"_s << true;
        QTest::newRow("named, empty prompt") << u"Dusk"_s << QString() << true;
    }

    void saveFollowsTheNameOnly()
    {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(bool, enabled);
        workspace().setPrompt(prompt);
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        made->setProposedName(name);
        QCOMPARE(popover.nameField()->text(), name);
        QCOMPARE(popover.saveButton()->isEnabled(), enabled);
        // Return in the field never saves.
        QTest::keyClick(popover.nameField(), Qt::Key_Return);
        // Holds for the rows with an enabled Save button too, where a default button would have
        // reacted to the key.
        QVERIFY(m_library->document().imagePresets.isEmpty());
    }

    void savingKeepsTheFormAndEmptiesTheName()
    {
        workspace().setSeed(u"7"_s);
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        QTest::keyClicks(popover.nameField(), u"Harbour"_s);
        popover.saveButton()->click();
        QCOMPARE(m_library->document().imagePresets.size(), 1);
        const ImageGenerationPreset saved = m_library->document().imagePresets.first();
        QCOMPARE(saved.name, u"Harbour"_s);
        QCOMPARE(saved.modelID, ModelID(presetCloudModel));
        QCOMPARE(saved.prompt, u"A lighthouse at dusk"_s);
        QCOMPARE(saved.seed, u"7"_s);
        // After a save the popover stays open for the next one, the name is emptied in the button
        // as well as in the field, and the new row is there at once.
        QVERIFY(made->isPresented());
        QCOMPARE(made->proposedName(), QString());
        QCOMPARE(popover.nameField()->text(), QString());
        QCOMPARE(rowTexts(popover), QStringList{u"Harbour, Runware · runware:100@1"_s});
    }

    void aNameTooLongIsRefusedAndStays()
    {
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        // At 129 characters the name is over the limit. Save stays enabled because it looks just
        // for a non-blank name; the refusal comes with the click, which stores nothing and leaves
        // the name to be shortened.
        const QString name(129, u'n');
        made->setProposedName(name);
        QVERIFY(popover.saveButton()->isEnabled());
        popover.saveButton()->click();
        QVERIFY(m_library->document().imagePresets.isEmpty());
        QVERIFY(!popover.errorLabel()->isHidden());
        QCOMPARE(popover.errorLabel()->text(), u"Use a name shorter than 128 characters."_s);
        QCOMPARE(popover.nameField()->text(), name);
    }

    void modelLine_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line");
        QTest::newRow("no model") << QString() << u"Current model"_s;
        QTest::newRow("cloud") << presetCloudModel << u"Runware · runware:100@1"_s;
        QTest::newRow("local") << u"localKelvo:flux2-klein"_s << u"Local Kelvo · flux2-klein"_s;
        // An ID without a colon is read as a local model, so this row and the one before give the
        // same line.
        QTest::newRow("no colon") << u"flux2-klein"_s << u"Local Kelvo · flux2-klein"_s;
    }

    void modelLine()
    {
        QFETCH(QString, model);
        QFETCH(QString, line);
        // An empty text in the model column stands for a preset with no model, which shows
        // "Current model".
        const ImageGenerationPreset preset =
            storedPreset(u"P"_s, model.isEmpty() ? std::nullopt : std::optional(ModelID(model)));
        QCOMPARE(ImagePresetButton::modelLine(preset), line);
    }

    void applyingClosesThePopoverAndCountsTheUse()
    {
        const ImageGenerationPreset current = storedPreset(u"Anywhere"_s, std::nullopt);
        store({current});
        // With no models listed and none selected, the preset can be applied only because it names
        // no model itself. The selection must still be empty afterwards.
        workspace().setProviderModels({});
        workspace().setSelectedProviderModelID(std::nullopt);
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        QCOMPARE(rowTexts(popover), QStringList{u"Anywhere, Current model"_s});
        popover.applyButtons().first()->click();
        QVERIFY(!made->isPresented());
        QCOMPARE(workspace().prompt(), u"A harbour at dusk"_s);
        QCOMPARE(workspace().selectedProviderModelID(), std::nullopt);
        QCOMPARE(m_library->document().imagePresets.first().useCount, std::int64_t(1));
    }

    void anUnavailableModelLeavesThePopoverOpenAndStillCounts()
    {
        // Both presets have a use count of 0, so the later update time, by 500, puts this one
        // first.
        const ImageGenerationPreset used = storedPreset(u"Used"_s, ModelID(presetCloudModel), 0, 700'000'500);
        const ImageGenerationPreset gone = storedPreset(u"Gone"_s, ModelID(u"runware:gone@1"_s), 0, 700'000'000);
        store({used, gone});
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        QCOMPARE(rowTexts(popover).first(), u"Used, Runware · runware:100@1"_s);
        const ImageGenerationFormSnapshot before = workspace().formSnapshot();
        // The second row on show is the preset whose model isn't listed. The form must stay as the
        // snapshot has it, while the error message is set and the use is counted.
        popover.applyButtons().at(1)->click();
        QVERIFY(made->isPresented());
        QCOMPARE(workspace().formSnapshot(), before);
        QCOMPARE(workspace().errorMessage(),
                 u"The preset’s model is unavailable. Refresh models or choose another preset."_s);
        // Index 1 is right for the stored list as well, because the presets were stored in the
        // order they were first shown. With one use against none, the row then moves to the top of
        // the display.
        QCOMPARE(m_library->document().imagePresets.at(1).useCount, std::int64_t(1));
        // The counted use moves it up the list; the stored list keeps its order.
        QCOMPARE(rowTexts(popover).first(), u"Gone, Runware · gone@1"_s);
        QCOMPARE(m_library->document().imagePresets.first().id, used.id);
    }

    void privateModeKeepsTheLibraryReadOnly()
    {
        const ImageGenerationPreset preset = storedPreset(u"Harbour"_s, ModelID(presetCloudModel));
        store({preset});
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        QTest::keyClicks(popover.nameField(), u"Half"_s);
        // Entering private mode discards the half-typed name. Leaving it does the same with a name
        // set meanwhile, as the end of this test checks.
        m_library->enterPrivateMode();
        QCOMPARE(made->proposedName(), QString());
        QVERIFY(!popover.readOnlyNote()->isHidden());
        QCOMPARE(popover.readOnlyNote()->text(), u"Private mode: saved presets are read-only."_s);
        QVERIFY(popover.layout()->indexOf(popover.readOnlyNote()) < popover.layout()->indexOf(popover.explanation()));
        QVERIFY(!popover.nameField()->isEnabled());
        // A proper name would enable Save in normal mode, so the button is held back here by
        // private mode alone.
        made->setProposedName(u"Typed"_s);
        QVERIFY(!popover.saveButton()->isEnabled());
        for (QAbstractButton *remove : popover.deleteButtons())
            QVERIFY(!remove->isEnabled());

        // Applying still works, and counts nothing.
        popover.applyButtons().first()->click();
        QVERIFY(!made->isPresented());
        QCOMPARE(workspace().prompt(), u"A harbour at dusk"_s);
        QCOMPARE(m_library->document().imagePresets.first().useCount, std::int64_t(0));
        made->setProposedName(u"Typed again"_s);
        m_library->leavePrivateMode();
        QCOMPARE(made->proposedName(), QString());
    }

    // Higher use count comes first, then the later update, then the stored order. Most leads with
    // 5 uses although its date is the oldest; Newer and Older share 2 uses and are parted by date;
    // Tie A and Tie B are equal in both and keep the order they were stored in.
    void displayOrderIsForDisplayOnly()
    {
        const ImageGenerationPreset older = storedPreset(u"Older"_s, std::nullopt, 2, 700'000'000);
        const ImageGenerationPreset newer = storedPreset(u"Newer"_s, std::nullopt, 2, 700'000'900);
        const ImageGenerationPreset most = storedPreset(u"Most"_s, std::nullopt, 5, 600'000'000);
        const ImageGenerationPreset tieA = storedPreset(u"Tie A"_s, std::nullopt, 0, 700'000'000);
        const ImageGenerationPreset tieB = storedPreset(u"Tie B"_s, std::nullopt, 0, 700'000'000);
        const QList<ImageGenerationPreset> stored{older, tieA, newer, tieB, most};
        QStringList names;
        for (const ImageGenerationPreset &preset : ImagePresetButton::displayOrder(stored))
            names << preset.name;
        QCOMPARE(names, QStringList({u"Most"_s, u"Newer"_s, u"Older"_s, u"Tie A"_s, u"Tie B"_s}));
    }

    void deletingFollowsTheStore()
    {
        store({storedPreset(u"One"_s, std::nullopt), storedPreset(u"Two"_s, std::nullopt)});
        auto made = button();
        ImagePresetPopover &popover = open(*made);
        QCOMPARE(popover.deleteButtons().first()->accessibleName(), u"Delete One"_s);
        popover.deleteButtons().first()->click();
        QCOMPARE(m_library->document().imagePresets.size(), 1);
        // The document is expected to change with the click itself, but the rows get time to
        // follow, so their number is polled before their texts are read.
        QTRY_COMPARE(popover.applyButtons().size(), 1);
        QCOMPARE(rowTexts(popover), QStringList{u"Two, Current model"_s});
        QVERIFY(made->isPresented());
    }
};

QTEST_MAIN(tst_ImagePresetButton)
#include "tst_ImagePresetButton.moc"
