/*
 * Lists the pictures of the Stories destination: the library and set-up sheet, the import and
 * title sheets, the character and Special editors, and the cast and ledger panes. Each function
 * crosses its kinds with two palettes and two text sizes and pairs every file name with a closure
 * that later brings the window into that state and returns the widget to picture. The closures set
 * the whole look themselves, because palette, text size and open sheets carry over from one
 * picture to the next. Where a story has to be selected first, the picture also carries a check
 * that selects it and reports when it can be edited.
 */
#include "HarnessSceneGroups.h"

#include "ContentView.h"
#include "DetachedTask.h"
#include "GeneratedImage.h"
#include "JsonCoding.h"
#include "PrivateModeController.h"
#include "StoriesView.h"
#include "StoryCastView.h"
#include "StoryCharacterEditView.h"
#include "StoryCoordinator.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryLibraryStoring.h"
#include "TessaryApp.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <tuple>

namespace tessary::scenes {

// The Stories destination with an empty library, then with four stories and a search,
// then the set-up sheet with a preset, a custom and the explicit tone, at two text sizes
// in both palettes. The stories live in the harness's in-memory library.
QList<Shot> storiesShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    // Read while the list is being built, before any closure has put on the dark palette. Five
    // kinds in two palettes and two sizes make 20 pictures.
    const QPalette light = QApplication::palette();
    // Goes to the destination before asking for the page, which may still be null; callers test
    // it.
    const auto stories = [window]() -> StoriesView * {
        window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        return window->storiesPage();
    };
    const auto fillLibrary = [window](TessaryApp &app) {
        // Four search pictures call this, but the stories may be saved only once. After the first
        // call the search is set, so the second test stops the later ones even if the list of rows
        // were empty.
        if (!app.storyModel().libraryPresentations().isEmpty() || !app.storyModel().librarySearch().isEmpty())
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The columns are title, premise, tone and number of scenes. Two titles differ only in
        // case. The word "harbour" occurs in three rows, in Copper Moon's only in the premise, and
        // is missing from The Glass Orchard, so the search has something to leave out.
        const QList<std::array<QString, 4>> rows{
            {QStringLiteral("Harbour Lights"),
             QStringLiteral("A lighthouse keeper hears knocking from below the rocks."), QStringLiteral("Mystery"),
             QStringLiteral("2")},
            {QStringLiteral("harbour lights"), QStringLiteral("The same harbour, a winter later."),
             QStringLiteral("Suspense"), QStringLiteral("1")},
            {QStringLiteral("The Glass Orchard"), QStringLiteral("Fruit that rings like bells when the wind turns."),
             QStringLiteral("Wonder"), QStringLiteral("0")},
            {QStringLiteral("Copper Moon"), QStringLiteral("A heist above the rooftops of a harbour town."),
             QStringLiteral("cozy noir"), QStringLiteral("3")}};
        for (qsizetype index = 0; index < rows.size(); ++index) {
            StoryDocument story;
            // A fresh id for each row, so the two stories with nearly the same title stay separate
            // records.
            story.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            story.title = rows[index][0];
            story.opening = rows[index][1];
            story.seed = rows[index][1];
            story.tone = rows[index][2];
            story.facts.protagonist = QStringLiteral("Ada");
            story.facts.goal = QStringLiteral("Find out who knocks.");
            // Each row is an hour older than the one before: index 0 gives 3,600,000 ms ago, index
            // 3 gives 14,400,000. That keeps the order by date definite.
            story.createdAt = double(now - (index + 1) * 3600 * 1000);
            story.updatedAt = story.createdAt;
            // The count is text in the table and is turned into a number here: "2" records two
            // scenes, and "0" skips the loop.
            for (int scene = 1; scene <= rows[index][3].toInt(); ++scene) {
                StoryScene recorded;
                recorded.narration = QStringLiteral("The tide turns.");
                story.scenes.append(recorded);
            }
            // Only The Glass Orchard, with no scenes, becomes a draft.
            story.draft = story.scenes.isEmpty();
            app.storyStore().save(story);
        }
        // The next workspace, built afresh, loads the library again.
        window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::chat));
        // Set after the saves, and not cleared again in this function, so it also marks the
        // library as filled for the pictures that follow.
        app.storyModel().setLibrarySearch(QStringLiteral("harbour"));
    };
    // Builds a closure and does nothing to the window yet. The small values are copied into it,
    // while `app` is held by reference and has to outlive the list. `kind` is the index into
    // `names` below: 0 empty, 1 search, 2 to 4 the set-up sheet.
    const auto storiesScene = [light, stories, fillLibrary](bool dark, double textScale, int kind, TessaryApp &app) {
        return [&app, light, stories, fillLibrary, dark, textScale, kind]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            if (kind == 1)
                fillLibrary(app);
            // Comes after the filling, which leaves the window on the chat destination; going back
            // to Stories is what loads the new rows.
            StoriesView *view = stories();
            if (!view)
                return nullptr;
            if (kind < 2) {
                // A sheet left open by an earlier picture would otherwise cover the library.
                view->closeSheet();
                return inFront(*view->window());
            }
            // The set-up pictures follow one another, so a sheet that is already open is kept and
            // only its contents change.
            if (!view->activeSheet())
                view->presentNewStorySetup();
            // Changes a copy of the current set-up and hands it back whole, so fields not named
            // here keep their values.
            StorySetupDraft setup = app.storyModel().setup();
            setup.title = QStringLiteral("The Lighthouse");
            setup.premise = QStringLiteral("A keeper hears knocking from below the rocks every night at eleven.");
            setup.tone = kind == 2 ? QStringLiteral("Adventure")
                                   : (kind == 3 ? QStringLiteral("Custom") : QStringLiteral("Explicit (NSFW)"));
            // Emptied for the other tones, or the explicit pictures would inherit the text typed
            // for the custom ones just before.
            setup.customToneText = kind == 3 ? QStringLiteral("cozy gothic romance") : QString();
            app.storyModel().setSetup(setup);
            // The sheet is a dialog of its own, so it is the widget to picture and not the main
            // window. Null says there is nothing to show.
            return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
        };
    };
    // The order is binding. It gives `kind` its meaning, and the empty library has to come before
    // the search, because the stories saved for the search are not removed again. The empty
    // pictures also need a library into which nothing was saved earlier.
    const QStringList names{QStringLiteral("empty"), QStringLiteral("search"), QStringLiteral("setup-preset"),
                            QStringLiteral("setup-custom"), QStringLiteral("setup-explicit")};
    for (int kind = 0; kind < names.size(); ++kind) {
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                // Kind 3, light, at 2.0 gives stories-setup-custom-light-text-200.png. The two
                // texts fill %1 and %2 in one call and the rounded percentage fills %3.
                const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                         .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                shots.append({file, storiesScene(dark, textScale, kind, app)});
            }
        }
    }
    return shots;
}

// The import preview of a continuable playthrough and of a read-only story file, and the
// title sheet renaming a story with a long title, at two text sizes in both palettes.
QList<Shot> storySheetShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    // `kind` is 0 for the import that can be continued, 1 for the read-only one and 2 for the
    // title sheet, in the order of `names`. Three kinds make 12 pictures.
    const auto storySheetScene = [window, light](bool dark, double textScale, int kind, TessaryApp &app) {
        return [&app, window, light, dark, textScale, kind]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
            StoriesView *view = window->storiesPage();
            if (!view)
                return nullptr;
            StoryWorkspaceSheet sheet;
            // Read when the picture is taken and not when the list is built, so the sheet carries
            // the revision the workspace has at that moment.
            sheet.revision = app.storyModel().workspaceRevision();
            if (kind == 2) {
                sheet.kind = StoryWorkspaceSheet::Kind::rename;
                // The two literals join into one title of 95 characters, counting the space at its
                // end, long enough to test how the sheet copes at the larger text size.
                sheet.title = QStringLiteral("The Lighthouse Keeper of Harbour Lights and the Knocking Below "
                                             "the Rocks at Eleven Every Night ");
            } else {
                // The preview is filled in by hand; no file is read or imported. Kind 0 has counts
                // for characters and assets and can be continued, kind 1 has scenes only and
                // can't.
                StoryImportPreviewPresentation preview;
                preview.title = kind == 0 ? QStringLiteral("Harbour Lights")
                                          : QStringLiteral("The Glass Orchard, an edition for reading");
                preview.sourceFormat =
                    kind == 0 ? QStringLiteral("Portable playthrough") : QStringLiteral("Standalone HTML edition");
                preview.sceneCount = kind == 0 ? 12 : 3;
                preview.characterCount = kind == 0 ? 4 : 0;
                preview.assetCount = kind == 0 ? 2 : 0;
                preview.canContinue = kind == 0;
                if (kind == 0) {
                    // Two entries, in step with the asset count of 2: one a web address, the other
                    // a relative path.
                    preview.missingAssets = {QStringLiteral("https://example.org/harbour/portrait-mara.webp"),
                                             QStringLiteral("media/scene-7-the-lighthouse-stair.png")};
                    preview.warnings = {QStringLiteral("Two scene images were larger than the limit and were "
                                                       "left out.")};
                } else {
                    preview.warnings = {QStringLiteral("This edition records its story only."),
                                        QStringLiteral("Scene 3 uses mechanics this version cannot run.")};
                    // The place is given twice, in two ways of counting: the path
                    // /scenes/2/effects/0 counts from zero, so its index 2 is the scene numbered
                    // 3. With a scene count of 3 that is the last one. Only the read-only preview
                    // has a blocker, which agrees with its canContinue of false.
                    preview.firstBlocker =
                        StoryCompatibilityIssue{QStringLiteral("unsupported"), QStringLiteral("/scenes/2/effects/0"), 3,
                                                QStringLiteral("Scene 3 uses mechanics this version cannot run.")};
                }
                sheet.kind = StoryWorkspaceSheet::Kind::importPreview;
                sheet.preview = preview;
            }
            // The same sheet is kept open across the four pictures of a kind and replaced when the
            // kind changes. Comparing the sheet kind alone would not do: both imports share it, so
            // the step from 0 to 1 shows only in the preview. Title and revision are not compared,
            // so a change in those alone does not present the sheet again.
            const auto shown = view->activeSheet();
            if (!shown || shown->kind != sheet.kind || shown->preview != sheet.preview)
                view->presentSheet(sheet);
            return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
        };
    };
    const QStringList names{QStringLiteral("import-continuable"), QStringLiteral("import-read-only"),
                            QStringLiteral("title")};
    for (int kind = 0; kind < names.size(); ++kind) {
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("story-sheet-%1-%2-text-%3.png")
                                         .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                shots.append({file, storySheetScene(dark, textScale, kind, app)});
            }
        }
    }
    return shots;
}

// The character editor for the protagonist and for a cast member with a stored portrait,
// a new one picked and a Guard topic, then the Special editor of a played story, at two
// text sizes in both palettes.
QList<Shot> storyEditorShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    // One fixed id for the story saved below and for the check that selects it.
    const QString storyID = QStringLiteral("5D1E0A4C-EDITORS");
    {
        // Saved while the list is being built, so the story is in the store before any check or
        // closure runs.
        StoryDocument story;
        story.id = storyID;
        story.title = QStringLiteral("Harbour Lights");
        story.opening = QStringLiteral("A lighthouse keeper hears knocking from below the rocks.");
        story.seed = story.opening;
        story.tone = QStringLiteral("Mystery");
        story.facts.protagonist = QStringLiteral("Ada");
        // The raw literals join into one JSON object, a Special with three uses and a cooldown of
        // two turns. The Special editor of kind 2 opens on this story, so the values have to be
        // part of the document and not of the picture's closure.
        story.facts.special = json::decode<JSONValue>(
            QByteArray(R"({"id":"gust","label":"Gust of Wind","desc":"Knock someone off balance for a moment.",)"
                       R"("maxUses":3,"cooldownTurns":2})"));
        story.createdAt = double(QDateTime::currentMSecsSinceEpoch() - 3600 * 1000);
        story.updatedAt = story.createdAt;
        // Two recorded scenes make this a story that has been played.
        for (int scene = 1; scene <= 2; ++scene) {
            StoryScene recorded;
            recorded.narration = QStringLiteral("The tide turns.");
            story.scenes.append(recorded);
        }
        app.storyStore().save(story);
    }
    // Every row gets the range 0 to 100. A missing value stands for an axis that has not been set,
    // as with Mara's affection, and the last argument says whether the row may be cleared.
    const auto axisRow = [](const QString &key, const QString &label, std::optional<double> value, bool allowsClear) {
        return StoryAxisPresentation{key, label, value, 0, 100, allowsClear};
    };
    // Both characters are put together by hand and handed straight to the editor; the saved story
    // holds no cast to take them from.
    StoryCharacterPresentation you;
    you.id = QStringLiteral("__you__");
    you.sourceName = QStringLiteral("Ada");
    you.name = QStringLiteral("You");
    you.isProtagonist = true;
    you.profile = {{QStringLiteral("role"), QStringLiteral("Lighthouse keeper")},
                   {QStringLiteral("hair"), QStringLiteral("Short, salt-grey")}};
    you.personal = {axisRow(QStringLiteral("health"), QStringLiteral("Health"), 80, false),
                    axisRow(QStringLiteral("resolve"), QStringLiteral("Resolve"), 55, false)};
    you.guardScopes = {axisRow(QStringLiteral("Secrets"), QStringLiteral("Secrets"), 70, true)};
    StoryCharacterPresentation mara;
    mara.id = QStringLiteral("character-0a1b2c3d4e5f60718293");
    mara.sourceName = QStringLiteral("Mara Vale");
    mara.name = QStringLiteral("Mara Vale");
    mara.caption = QStringLiteral("Captain of the Gull, who rows out when no one else will");
    mara.profile = {{QStringLiteral("role"), QStringLiteral("Captain")},
                    {QStringLiteral("look"), QStringLiteral("A scar above the brow, oilskin coat")},
                    {QStringLiteral("hair"), QStringLiteral("Copper red, tied back")}};
    mara.personal = {axisRow(QStringLiteral("mood"), QStringLiteral("Mood"), 40, false)};
    // Trust runs both ways with different numbers, 35 toward the player and 60 from the player, so
    // a mix-up of the two groups would show in the picture.
    mara.towardPlayer = {axisRow(QStringLiteral("trust"), QStringLiteral("Trust"), 35, true),
                         axisRow(QStringLiteral("affection"), QStringLiteral("Affection"), std::nullopt, true)};
    mara.fromPlayer = {axisRow(QStringLiteral("trust"), QStringLiteral("Trust"), 60, true)};
    mara.guardScopes = {axisRow(QStringLiteral("Fear"), QStringLiteral("Fear"), 20, true),
                        axisRow(QStringLiteral("The lighthouse"), QStringLiteral("The lighthouse"), 65, true)};
    // Only a reference; this function stores no image under it.
    mara.portraitReference = QStringLiteral("media/portrait-mara.png");
    // The played story selected and checked, so that its sheets can save.
    const auto storyReady = [window, &app, storyID] {
        window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        // The check is asked repeatedly, so it selects only when another story is current.
        // Selecting on every call could start the loading over and keep the story from becoming
        // editable.
        if (app.storyModel().selectedStoryID() != storyID)
            app.storyModel().selectStory(storyID);
        return app.storyModel().canEditSelectedStory();
    };
    const auto editorScene = [&app, window, light](bool dark, double textScale, int kind,
                                                   const StoryCharacterPresentation &character) {
        // `character` arrives by reference but is captured as a copy. It has to be, because `you`
        // and `mara` are locals that are gone by the time the closure runs.
        return [&app, window, light, dark, textScale, kind, character]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            // Does not go to the destination itself; storyReady has done that and selected the
            // story, so it has to have returned true first.
            StoriesView *view = window->storiesPage();
            if (!view)
                return nullptr;
            // Kind 2 ignores the character it is given. The other kinds open the same editor, 0
            // with the protagonist, 1 and 3 with Mara.
            if (kind == 2)
                view->presentSpecialSettings();
            else
                view->editCharacter(character);
            // The cast gives null when the sheet is of another class or there is none, so the
            // Special editor passes by. The protagonist is left out by the test of `kind`, and his
            // editor stays at the top with no picture picked.
            if (auto *editor = qobject_cast<StoryCharacterEditView *>(view->sheetDialog()); editor && kind != 0) {
                editor->portraitPicked(QUrl::fromLocalFile(QStringLiteral("/home/ada/Pictures/face.webp")));
                // The portrait rows, or the end of the sheet with its Guard topics.
                QTimer::singleShot(100, editor, [editor, kind] {
                    QScrollBar *bar = editor->scrollArea()->verticalScrollBar();
                    // Kinds 1 and 3 show the same sheet and differ only in where it is scrolled
                    // to.
                    if (kind == 3)
                        bar->setValue(bar->maximum());
                    else
                        editor->scrollArea()->ensureWidgetVisible(editor->keepPortraitButton());
                });
            }
            return view->sheetDialog() ? inFront(*view->sheetDialog()) : nullptr;
        };
    };
    // The order gives `kind` its numbers. The files share the "stories-" prefix with two other
    // functions here, so each name has to stay unlike theirs or one picture would overwrite
    // another.
    const QStringList names{QStringLiteral("character-protagonist"), QStringLiteral("character-cast"),
                            QStringLiteral("special"), QStringLiteral("character-cast-guard")};
    for (int kind = 0; kind < names.size(); ++kind) {
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                         .arg(names[kind], dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                // All 16 pictures share the one check, since they all need the same story
                // selected.
                shots.append({file, editorScene(dark, textScale, kind, kind == 0 ? you : mara), storyReady});
            }
        }
    }
    return shots;
}

// The Cast pane (list and detail side by side, the list alone, a character with a masked
// portrait alone) and the Ledger pane, in a wide and a narrow window, at two text sizes in
// both palettes, of a played story with a stored portrait.
QList<Shot> storyPaneShots(TessaryApp &app, ContentView *window)
{
    QList<Shot> shots;
    const QPalette light = QApplication::palette();
    const QString storyID = QStringLiteral("5D1E0A4C-PANES");
    // Lives on the heap because the coroutine sets it and the check reads it after this function
    // has returned.
    auto stored = std::make_shared<bool>(false);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's own frame, whereas captures would go with the temporary lambda at the end of
    // this statement, while the coroutine may still be suspended. `app` is a reference all the
    // same and has to live on.
    startDetached([](TessaryApp &app, QString storyID, std::shared_ptr<bool> stored) -> QCoro::Task<> {
        // A new QImage holds undefined pixels; the gradient fill below covers the whole rectangle
        // before anything else is drawn.
        QImage face(240, 300, QImage::Format_RGB32);
        QPainter painter(&face);
        QLinearGradient gradient(0, 0, 0, 300);
        gradient.setColorAt(0, QColor(0xc0, 0x5a, 0x2b));
        gradient.setColorAt(1, QColor(0x2b, 0x45, 0x6c));
        painter.fillRect(face.rect(), gradient);
        painter.setBrush(QColor(0xf1, 0xc2, 0x9a));
        painter.setPen(Qt::NoPen);
        // The oval spans 70 to 170 of the 240 pixels across, so it sits in the middle, and 70 to
        // 200 of the 300 down.
        painter.drawEllipse(70, 70, 100, 130);
        // Painting has to be finished before the pixels are encoded.
        painter.end();
        GeneratedImage image;
        image.data = pngBytes(face);
        image.mimeType = QStringLiteral("image/png");
        // Awaited before the JSON is written, because the returned address goes into Mara's entry
        // there.
        const QUrl portrait = co_await app.storyStore().storeIllustration(image, storyID, QString());
        // Fills a JSON template with ready-made fragments. The second one is a whole member with
        // its trailing comma, or nothing at all, so the object stays valid either way. All four go
        // into a single arg() call, which doesn't search inserted text for further place markers.
        // The texts are read as UTF-8 because of names such as Inès.
        const auto scene = [](const char *narration, const char *chosen, const char *present, const char *bible) {
            return QStringLiteral(R"({"narration":"%1","choices":[{"text":"Go on"},{"text":"Turn back"}],%2)"
                                  R"("imagePrompt":"","isEnding":false,"stateChanges":[],"mechanicsVersion":2,)"
                                  R"("characters":[%3],"canonChanges":[%4]})")
                .arg(QString::fromUtf8(narration), QString::fromUtf8(chosen), QString::fromUtf8(present),
                     QString::fromUtf8(bible));
        };
        // The first two scenes are answered and the last is open. Odo appears only in the second
        // and Inès only in the third, so the cast differs from scene to scene. The last scene also
        // marks an earlier entry, canon-2-2, as superseded by its id alone, which gives the ledger
        // something other than active entries.
        const QStringList scenes{
            scene("Knocking below the rocks.", R"("chosen":"Go on",)", R"({"name":"Mara Vale"})",
                  R"({"kind":"event","text":"The knocking began at eleven.","status":"active"})"),
            scene("Odo waits by his boat.", R"("chosen":"Go on",)", R"({"name":"Mara Vale"},{"name":"Odo"})",
                  R"({"kind":"promise","text":"Odo will wait with the boat until dawn.","status":"active"},)"
                  R"({"kind":"rule","text":"Nobody rows out after midnight.","status":"active"})"),
            scene("The cistern hatch gives with a groan.", "", R"({"name":"Mara Vale"},{"name":"Inès"})",
                  R"({"id":"canon-2-2","status":"superseded"},)"
                  R"({"kind":"fact","text":"Three chalk rings mark the keeper's path to the café below.",)"
                  R"("status":"active"})")};
        // Written as JSON and decoded, so the story passes through the same reader as a stored
        // document, with its author's cast and canon block. Only Mara has a "ref", filled from %2
        // with the stored portrait; Odo and Inès go without. The scenes are joined with commas
        // into the array at %3. The times are fixed, unlike those of the other stories in this
        // function's neighbours.
        const QString json =
            QStringLiteral(
                R"({"schemaVersion":1,"id":"%1","title":"Harbour Lights","tone":"Mystery",)"
                R"("opening":"A keeper hears knocking.",)"
                R"("seed":"","draft":false,"createdAt":1767225600123,"updatedAt":1767225600456,)"
                R"("authorVars":{},"facts":{"title":"Harbour Lights","protagonist":"Ada","companion":"Mara Vale",)"
                R"("goal":"Find out who knocks below the rocks","tone":"Mystery","achievements":[],"arcPlan":[],)"
                R"("artStyle":"","endingMode":"","explicitness":"","intimateVoice":"","item":"","plotPoints":[],)"
                R"("protagonistGender":"","protagonistLook":"","special":null,"targetScenes":0,"theme":""},)"
                R"("authorCast":[{"name":"Mara Vale","axes":{"trust":35},"role":"Captain of the Gull",)"
                R"("look":"A scar above the brow, oilskin coat","hair":"Copper red, tied back","ref":"%2"},)"
                R"({"name":"Odo","axes":{},"role":"Ferryman","look":"A grey beard and a ferryman's cap"},)"
                R"({"name":"Inès","axes":{},"role":"Lighthouse cook"}],)"
                R"("tessary.canon.v1":{"version":1,"revision":4,"entities":{"mara":"Mara Vale","odo":"Odo"},)"
                R"("facts":{"storm":"The storm has lasted three days"},"relationships":{"r":{"source":"mara",)"
                R"("target":"odo","kind":"owes a favour to"}},"cast":{"mara":{"goal":"Keep the light",)"
                R"("status":"Tired"}}},"scenes":[%3]})")
                .arg(storyID, portrait.toString(), scenes.join(QLatin1Char(',')));
        app.storyStore().save(StoryDocument::decoded(json.toUtf8()));
        *stored = true;
    }(app, storyID, stored));
    const auto storyReady = [window, &app, storyID, stored] {
        // Until the story is saved the check leaves the window alone.
        if (!*stored)
            return false;
        window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        if (app.storyModel().selectedStoryID() != storyID)
            app.storyModel().selectStory(storyID);
        // The cast has to be filled as well, because the closures look Mara up in it by name.
        return !app.storyModel().castPresentations().isEmpty() && app.storyModel().canEditSelectedStory();
    };
    // kind: 0 the cast with Mara chosen, 1 the cast list, 2 Mara masked, 3 the ledger.
    const auto paneScene = [&app, window, light](bool dark, double textScale, bool narrow, int kind) {
        return [&app, window, light, dark, textScale, narrow, kind]() -> QWidget * {
            applyLook(app, light, dark, textScale);
            // Set for each picture, so the masking of kind 2 is switched off again for the ledger
            // pictures after it.
            app.privateMode().setHalfPrivate(kind == 2);
            // The height stays at 860 and only the width changes, 1440 or 1000, which decides
            // whether list and detail fit side by side.
            window->resize(narrow ? 1000 : 1440, 860);
            StoriesView *view = window->storiesPage();
            if (!view)
                return nullptr;
            view->setPane(kind == 3 ? StoryReaderPane::ledger : StoryReaderPane::cast);
            if (kind != 3) {
                // Keeps its own list while the iterator is in use, until the id has been copied
                // out of it.
                const QList<StoryCharacterPresentation> cast = app.storyModel().castPresentations();
                const auto mara = std::find_if(cast.cbegin(), cast.cend(), [](const auto &character) {
                    return character.name == QStringLiteral("Mara Vale");
                });
                // No selection gives the list alone, wanted for kind 1 and also the result when
                // Mara isn't found. The iterator is read only in the other branch, so the end of
                // the list is never dereferenced.
                view->castView()->setSelectedCharacterID(kind == 1 || mara == cast.cend() ? std::nullopt
                                                                                          : std::optional(mara->id));
            }
            return inFront(*window);
        };
    };
    // Each entry holds the file name part, whether the window is narrow, and the kind. The ledger
    // appears twice with kind 3, once for each width, so five entries make 20 pictures.
    const QList<std::tuple<QString, bool, int>> panes{{QStringLiteral("cast-wide"), false, 0},
                                                      {QStringLiteral("cast-narrow"), true, 1},
                                                      {QStringLiteral("character-narrow-masked"), true, 2},
                                                      {QStringLiteral("ledger-wide"), false, 3},
                                                      {QStringLiteral("ledger-narrow"), true, 3}};
    for (const auto &[name, narrow, kind] : panes) {
        for (const bool dark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = QStringLiteral("stories-%1-%2-text-%3.png")
                                         .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(qRound(textScale * 100));
                // For example stories-cast-narrow-dark-text-100.png, taken only after storyReady
                // has returned true.
                shots.append({file, paneScene(dark, textScale, narrow, kind), storyReady});
            }
        }
    }
    return shots;
}

} // namespace tessary::scenes
