#pragma once

// A story played in the app: the OpenAI-compatible provider pointed at a narrator on loopback
// whose every turn streams the next scene a few characters at a time, as a model server does,
// and a saved story of as many scenes as a test asks for, open in the Stories destination.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"
#include "AwaitTask.h"
#include "ContentView.h"
#include "FutureHand.h"
#include "LoopbackServer.h"
#include "ProviderSettingsStore.h"
#include "StoriesView.h"
#include "StoryCoordinator.h"
#include "StoryDocument.h"
#include "StoryLibraryStoring.h"
#include "StorySceneCards.h"
#include "StorySceneLog.h"
#include "TessaryApp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tessary::test {

// The narration the narrator gives scene `sequence`.
inline QString narratedText(int sequence)
{
    return QStringLiteral("Night %1. The lamp turns over a black sea and the knocking comes again from below the "
                          "rocks, three slow blows.")
        .arg(sequence);
}

// A story with `scenes` scenes (each with two choices, the earlier ones taken), pictures off.
inline StoryDocument playedStory(const QString &id, const QString &title, int scenes)
{
    StoryDocument story;
    story.id = id;
    story.title = title;
    story.tone = QStringLiteral("Mystery");
    story.opening = QStringLiteral("A keeper hears knocking.");
    story.seed = story.opening;
    story.facts.title = title;
    story.facts.protagonist = QStringLiteral("Ada");
    story.facts.goal = QStringLiteral("Find out who knocks.");
    story.createdAt = double(QDateTime::currentMSecsSinceEpoch());
    story.updatedAt = story.createdAt;
    story.extensions.insert(QStringLiteral("tessaryIllustrates"), JSONValue(false));
    for (int sequence = 1; sequence <= scenes; ++sequence) {
        StoryScene scene;
        scene.narration = narratedText(sequence);
        scene.choices = {StoryChoice{QStringLiteral("Climb the stair"), std::nullopt, {}},
                         StoryChoice{QStringLiteral("Wait below"), std::nullopt, {}}};
        if (sequence < scenes)
            scene.chosen = QStringLiteral("Climb the stair");
        story.scenes.append(scene);
    }
    return story;
}

// Answers every chat request with the next scene, streamed six characters to an event.
class StoryNarratorStandIn {
public:
    static constexpr const char *model = "narrator";

    StoryNarratorStandIn()
    {
        server.on("GET", QStringLiteral("/v1/models"),
                  LoopbackReply::json(200, R"({"object":"list","data":[{"id":"narrator"}]})"));
        server.setResponder([this](const ReceivedRequest &) { return nextScene(); });
    }

    // The sequence the next reply gives its scene (the scenes of the story played, plus one).
    int nextSequence = 1;
    LoopbackServer server;

    // Points the app's OpenAI-compatible provider at the narrator and makes its model the
    // stories' narrator.
    void connect(TessaryApp &app)
    {
        ProviderSettingsStore &settings = app.providerSettings();
        settings.setOpenAICompatibleBaseURL(server.url(QStringLiteral("/v1")).toString());
        settings.allowDataSharing(ProviderID::openAICompatible);
        await(app.storyModel().refreshModels(false));
        settings.setSelectedStoryTextModel(ModelID(ProviderID::openAICompatible, QString::fromLatin1(model)));
    }

private:
    LoopbackReply nextScene()
    {
        QJsonObject scene{{QStringLiteral("narration"), narratedText(nextSequence++)},
                          {QStringLiteral("imagePrompt"), QStringLiteral("A lighthouse at night")},
                          {QStringLiteral("choices"),
                           QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Climb the stair")}},
                                      QJsonObject{{QStringLiteral("text"), QStringLiteral("Wait below")}}}}};
        const QString text = QString::fromUtf8(QJsonDocument(scene).toJson(QJsonDocument::Compact));
        QList<QByteArray> events;
        const auto event = [](const QJsonObject &delta, const QJsonValue &finish) {
            const QJsonObject chunk{
                {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                                   {QStringLiteral("delta"), delta},
                                                                   {QStringLiteral("finish_reason"), finish}}}}};
            return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
        };
        events.append(event({{QStringLiteral("role"), QStringLiteral("assistant")}}, QJsonValue::Null));
        for (qsizetype at = 0; at < text.size(); at += 6)
            events.append(event({{QStringLiteral("content"), text.mid(at, 6)}}, QJsonValue::Null));
        events.append(event({}, QStringLiteral("stop")));
        events.append("data: [DONE]\n\n");
        return LoopbackReply::eventStream(events, std::chrono::milliseconds(4));
    }
};

// The app with a saved story of `scenes` scenes open in the Stories destination, narrated by
// the stand-in.
struct StoryInTheApp {
    QTemporaryDir folder;
    StoryNarratorStandIn narrator;
    TessaryApp app{HarnessSetup{writeFixture(folder, {}), true, std::nullopt}};
    StoriesView *stories = nullptr;
    StorySceneLog *log = nullptr;

    bool open(int scenes)
    {
        narrator.nextSequence = scenes + 1;
        narrator.connect(app);
        app.storyStore().save(
            playedStory(QStringLiteral("C0FFEE01-harbour"), QStringLiteral("Harbour Lights"), scenes));
        ContentView &window = app.showMainWindow();
        window.resize(1200, 800);
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        stories = window.storiesPage();
        StoryWorkspaceCoordinating &model = stories->model();
        if (!QTest::qWaitFor([&] { return !model.libraryPresentations().isEmpty(); }, 30000))
            return false;
        model.selectStory(QStringLiteral("C0FFEE01-harbour"));
        log = stories->findChild<StorySceneLog *>();
        return QTest::qWaitFor([&] { return model.canContinue() && stories->findChild<FutureHand *>(); }, 30000);
    }
    StorySceneView *latestCard() const { return log->sceneCards().isEmpty() ? nullptr : log->sceneCards().last(); }
};

} // namespace tessary::test
