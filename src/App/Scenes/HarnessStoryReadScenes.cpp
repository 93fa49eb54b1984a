#include "HarnessSceneGroups.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "ContentView.h"
#include "CuratedModelCatalog.h"
#include "DetachedTask.h"
#include "MediaImageJob.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "StoriesView.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStoring.h"
#include "TessaryApp.h"
#include "TextScale.h"
#include "UserDefaults.h"
#include "VolatileMediaQueueStore.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

using namespace Qt::StringLiterals;

namespace tessary::scenes {

namespace {

// Fixed ids, because the saved documents, the stored pictures, the selection and the queued job
// all have to name the same story.
const QString harbourID = u"5D1E0A4C-READ-HARBOUR"_s;
const QString endedID = u"5D1E0A4C-READ-ENDED"_s;

// Both storyReadShots and harnessIllustrationQueue compare this value with "story-tracking", so
// the pictures and the queue switch together. An unset variable gives an empty string, which means
// the run with a turn.
QString sceneName()
{
    return qEnvironmentVariable("TESSARY_HARNESS_SCENES");
}

StoryScene scene(const QString &id, const QString &narration, const QStringList &choices,
                 std::optional<QString> chosen = std::nullopt)
{
    // Leaving `chosen` out records a scene still waiting for an answer; passing it records which
    // of the choices was taken.
    StoryScene recorded;
    recorded.requestId = id;
    recorded.narration = narration;
    for (const QString &choice : choices)
        recorded.choices.append(StoryChoice{choice, std::nullopt, {}});
    recorded.chosen = std::move(chosen);
    return recorded;
}

StoryDocument story(const QString &id, const QString &title, const QString &premise, qint64 hoursAgo)
{
    StoryDocument document;
    document.id = id;
    document.title = title;
    document.opening = premise;
    document.seed = premise;
    document.tone = u"Mystery"_s;
    document.facts.title = title;
    document.facts.protagonist = u"Ada"_s;
    document.facts.goal = u"Find out who knocks."_s;
    // The age is taken from the current time in milliseconds: 1 hour ago subtracts 3,600,000 and 3
    // hours ago 10,800,000, so the harbour story is the more recent of the two.
    document.createdAt = double(QDateTime::currentMSecsSinceEpoch() - hoursAgo * 3600 * 1000);
    document.updatedAt = document.createdAt;
    return document;
}

StoryDocument harbourStory()
{
    StoryDocument document =
        story(harbourID, u"Harbour Lights"_s, u"A lighthouse keeper hears knocking from below the rocks."_s, 1);
    // The first scene has its choice taken and the second has none, which leaves the second open
    // for setUp to answer. Its three choices matter: setUp gives up on a latest scene without any.
    document.scenes = {
        scene(u"harbour-1"_s,
              u"The lamp room hums as the storm leans on the glass. Below you, three slow knocks come up through "
              u"the stone, from somewhere under the rocks where no room should be."_s,
              {u"Read the log"_s, u"Go down to the cellar hatch"_s}, u"Go down to the cellar hatch"_s),
        scene(u"harbour-2"_s,
              u"You raise the lantern over the shaft. Its light falls twenty feet onto wet steps that curl out of "
              u"sight, and something pale draws back from the edge of the glow."_s,
              {u"Climb down"_s, u"Close the hatch"_s, u"Call out"_s})};
    return document;
}

StoryDocument endedStory()
{
    StoryDocument document =
        story(endedID, u"Last Light"_s, u"The keeper's final night before the lamp goes electric."_s, 3);
    // Both earlier scenes are answered, and the last offers no choices because the story stops
    // there.
    document.scenes = {
        scene(u"ended-1"_s, u"The inspector's letter lies unopened by the lamp. Tomorrow the light runs itself."_s,
              {u"Open the letter"_s, u"Climb to the gallery"_s}, u"Climb to the gallery"_s),
        scene(u"ended-2"_s,
              u"From the gallery the whole harbour is laid out in silver. A boat without lights turns for the "
              u"rocks."_s,
              {u"Swing the lamp toward it"_s, u"Ring the bell"_s}, u"Swing the lamp toward it"_s),
        scene(u"ended-3"_s,
              u"The beam finds the boat a moment before the rocks do. It turns, slow as a thought, and slips "
              u"into the harbour mouth. You keep the lamp burning until dawn, the last night anyone will."_s,
              {})};
    // Has to follow the assignment of the scenes, since last() needs a list that is not empty.
    document.scenes.last().isEnding = true;
    return document;
}

GeneratedImage illustration(QColor from, QColor to)
{
    GeneratedImage image;
    image.data = harnessGradientPicture({768, 432}, from, to);
    image.mimeType = u"image/png"_s;
    return image;
}

// Saves the stories with their pictures stored the way a turn stores them.
QCoro::Task<> saveStories(TessaryApp &app, bool ended)
{
    StoryLibraryStoring &store = app.storyStore();
    StoryDocument harbour = harbourStory();
    // The picture is stored first because the document keeps only the reference that comes back.
    // It goes on the first scene; harbour-2 stays without one, and that is the scene the queued
    // job in harnessIllustrationQueue belongs to.
    harbour.scenes[0].image =
        (co_await store.storeIllustration(illustration(QColor(0x1d, 0x3a, 0x5f), QColor(0xe8, 0xb3, 0x4b)), harbourID,
                                          u"harbour-1"_s))
            .toString();
    store.save(harbour);
    if (!ended)
        co_return;
    StoryDocument last = endedStory();
    // Index 2 is the ending, ended-3, the scene the finished pictures open on.
    last.scenes[2].image =
        (co_await store.storeIllustration(illustration(QColor(0x2b, 0x2d, 0x42), QColor(0xf2, 0x8f, 0x3b)), endedID,
                                          u"ended-3"_s))
            .toString();
    store.save(last);
}

// Looks again every tenth of a second until `condition` holds; false after `seconds`.
QCoro::Task<bool> waitUntil(std::function<bool()> condition, int seconds = 30)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the clock, so one that already holds returns true without any
    // wait, and one that comes true during the last sleep still counts. With the default of 30
    // seconds the limit is 30,000 ms.
    while (!condition()) {
        if (waited.elapsed() > seconds * 1000)
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_return true;
}

void writeNarratorState(const char *state)
{
    // Truncating replaces the earlier word instead of adding to it. The file is closed when `file`
    // goes out of scope, so the new state is on disk before the caller's next step. If it can't be
    // opened, nothing is written and the caller isn't told.
    QFile file(qEnvironmentVariable("TESSARY_HARNESS_NARRATOR_STATE"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(state);
}

// A tracking run goes from preparing to ready and stays there. A run with a turn goes from
// preparing through streaming, failing and failed to finished. setUp and fail make some of these
// steps, the checks in storyReadShots the others.
enum class Phase { preparing, ready, streaming, failing, failed, finished };

// Held by shared_ptr, because the coroutines and the readiness checks outlive the call of
// storyReadShots that creates it.
struct ReadRun {
    Phase phase = Phase::preparing;
};

// The stories saved, the narrator stand-in set up as a user would in Settings, the Stories
// destination shown with the harbour story selected; for the reading pictures, a turn started
// that the stand-in holds halfway.
QCoro::Task<> setUp(TessaryApp &app, QPointer<ContentView> window, std::shared_ptr<ReadRun> run, bool turn)
{
    StoryCoordinator &model = app.storyModel();
    // The stories have to be in the store before the destination opens and the wait below looks
    // for the harbour row. The ended story is saved only for a run with a turn, the one that shows
    // it.
    co_await saveStories(app, turn);
    if (turn) {
        ProviderSettingsStore &settings = app.providerSettings();
        // Without a coordinator only the enabling is skipped; the address and the model are still
        // set.
        if (ProviderSettingsCoordinator *coordinator = app.settingsCoordinator())
            co_await coordinator->setEnabled(true, ProviderID::openAICompatible);
        settings.allowDataSharing(ProviderID::openAICompatible);
        settings.setOpenAICompatibleBaseURL(qEnvironmentVariable("TESSARY_HARNESS_NARRATOR_URL"));
        // Awaited so that the refresh is over before a model is selected by its id.
        co_await model.refreshModels(false);
        model.selectNarratorModel(ModelID(ProviderID::openAICompatible, u"storyteller-8b"_s));
    }
    // The window may have been destroyed during the awaits above, and then the QPointer reads
    // null. Each early return from here on leaves the phase at preparing, so no picture becomes
    // ready.
    if (!window)
        co_return;
    window->setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
    const auto listed = [&model] {
        for (const StoryLibraryPresentation &row : model.libraryPresentations()) {
            if (row.id == harbourID)
                return true;
        }
        return false;
    };
    // Selecting waits until the library lists the row.
    QCoro::Task<bool> listing = waitUntil(listed);
    const bool shown = co_await std::move(listing);
    if (!shown)
        co_return;
    model.selectStory(harbourID);
    if (!turn) {
        run->phase = Phase::ready;
        co_return;
    }
    QCoro::Task<bool> ready = waitUntil([&model] { return model.canContinue(); });
    const bool canContinue = co_await std::move(ready);
    if (!canContinue)
        co_return;
    writeNarratorState("hold");
    const auto latest = model.latestScene();
    if (!latest || latest->choices.isEmpty())
        co_return;
    // For the harbour story this is "Climb down", the first choice of harbour-2.
    model.choose(latest->choices.first());
    run->phase = Phase::streaming;
}

// The held turn stopped, then tried again against a narrator that fails partway.
QCoro::Task<> fail(StoryCoordinator &model, std::shared_ptr<ReadRun> run)
{
    model.stopGeneration();
    // The retry has to wait until the stopped turn is really over; otherwise both would be under
    // way and the state written next could reach the wrong one.
    QCoro::Task<bool> stopping = waitUntil([&model] { return !model.isGenerating(); });
    const bool stopped = co_await std::move(stopping);
    if (!stopped)
        co_return;
    writeNarratorState("error");
    model.retryScene();
    // Both halves are needed: an error message alone could show while the turn is still winding
    // down. On a timeout the phase stays at failing and the error pictures never become ready.
    QCoro::Task<bool> failing =
        waitUntil([&model] { return model.errorMessage().has_value() && !model.isGenerating(); });
    const bool failed = co_await std::move(failing);
    if (failed)
        run->phase = Phase::failed;
}

} // namespace

QList<Shot> storyReadShots(TessaryApp &app, ContentView *window)
{
    // Read once, before any picture changes the application palette, so it has to be the light one
    // at this point.
    const QPalette light = QApplication::palette();
    const QPalette dark = darkPalette();
    const bool tracking = sceneName() == u"story-tracking"_s;
    auto run = std::make_shared<ReadRun>();
    // Starts at once and runs on after this function returns, so `app` has to outlive it.
    startDetached(setUp(app, window, run, !tracking));
    StoryCoordinator &model = app.storyModel();
    const QList<std::pair<QString, std::function<bool()>>> kinds =
        tracking ? QList<std::pair<QString, std::function<bool()>>>{{u"tracking"_s,
                                                                     [run] { return run->phase == Phase::ready; }}}
                 : QList<std::pair<QString, std::function<bool()>>>{
                     {u"streaming"_s,
                      [run, &model] {
                          // Asks for more than 120 characters of narration, so that the picture
                          // shows a passage and not just its first words.
                          return run->phase == Phase::streaming && model.isGenerating()
                                 && model.streamingNarrative().size() > 120;
                      }},
                     {u"error"_s,
                      [run, &model] {
                          // The first question asked while the turn is held moves the phase on
                          // before starting fail(), so later questions don't start it twice. It
                          // also ends the streaming state, so it must not be asked until the
                          // streaming pictures are taken.
                          if (run->phase == Phase::streaming) {
                              run->phase = Phase::failing;
                              startDetached(fail(model, run));
                          }
                          return run->phase == Phase::failed;
                      }},
                     {u"finished"_s, [run, &model] {
                          // Works the same way: the first question after the failure selects the
                          // ended story once, and later ones only check the selection. From then
                          // on the error check is false.
                          if (run->phase == Phase::failed) {
                              run->phase = Phase::finished;
                              model.selectStory(endedID);
                          }
                          return run->phase == Phase::finished && model.selectedStoryID() == endedID;
                      }}};
    QList<Shot> shots;
    for (const auto &[kind, isReady] : kinds) {
        // Two palettes and two text sizes give four pictures for each kind: 12 for a run with a
        // turn, 4 for tracking. One name is stories-read-error-dark-text-200.png.
        for (const bool isDark : {false, true}) {
            for (const double textScale : {1.0, 2.0}) {
                const QString file = u"stories-read-%1-%2-text-%3.png"_s.arg(kind, isDark ? u"dark"_s : u"light"_s)
                                         .arg(qRound(textScale * 100));
                QPointer<ContentView> shown(window);
                shots.append({file,
                              [&app, shown, light, dark, isDark, textScale]() -> QWidget * {
                                  // Palette and text size are application-wide, so each picture
                                  // sets both and takes nothing over from the one before.
                                  QApplication::setPalette(isDark ? dark : light);
                                  app.standardDefaults().setDouble(textscale::defaultsKey(), textScale);
                                  if (!shown || !shown->storiesPage())
                                      return nullptr;
                                  shown->raise();
                                  shown->activateWindow();
                                  return shown;
                              },
                              isReady});
            }
        }
    }
    return shots;
}

// Returns null for every scene name but "story-tracking", so other runs get no queue from here.
std::shared_ptr<MediaQueueStoring> harnessIllustrationQueue()
{
    if (sceneName() != u"story-tracking"_s)
        return nullptr;
    const ModelDescriptor model = curatedModels(ProviderID::runware).first();
    ImageGenerationRequest request;
    request.model = model.id.rawValue();
    request.prompt = u"Through my eyes: a lantern held over a narrow stone shaft, wet spiral steps."_s;
    request.steps = 4;
    request.size = u"1024x576"_s;
    // The recipe repeats the request's values, and its image count of 1 matches the single request
    // passed to capture().
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(model.id);
    recipe.prompt = request.prompt;
    recipe.steps = request.steps;
    recipe.size = request.size;
    recipe.imageCount = 1;
    MediaImageJob job = MediaImageJob::capture(recipe, model, model.displayName, {request});
    // Sent and accepted before the app was closed: it may still be running at the provider.
    job.state = MediaJobState::accepted;
    // Owner and scene match the harbour story that saveStories writes; harbour-2 is its latest
    // scene, the one on view when the story is opened.
    job.ownerStoryID = harbourID;
    job.ownerSceneID = u"harbour-2"_s;
    auto queue = std::make_shared<VolatileMediaQueueStore>();
    queue->jobs = {job};
    return queue;
}

} // namespace tessary::scenes
