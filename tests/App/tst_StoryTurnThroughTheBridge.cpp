// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "BridgeStack.h"
#include "CloudMediaScheduler.h"
#include "ProviderSettingsStore.h"
#include "StandInOllama.h"
#include "StoryCoordinator.h"
#include "StoryDocument.h"
#include "StoryLibraryStore.h"
#include "TessaryApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int storyBridgePatience = 60'000;

// "narrator" answers with a whole scene; "stalling" starts one and keeps its reply open until
// the client goes.
BridgeStack::Models narratorModels()
{
    StandInOllamaModel narrator;
    narrator.reply = uR"({"narration":"The lamp room is dark and the sea is loud.","imagePrompt":"A lighthouse",)"
                     uR"("choices":[{"text":"Climb the stair"},{"text":"Wait below"}]})"_s;
    StandInOllamaModel stalling;
    stalling.reply = uR"({"narration":"The lamp flickers once")"_s;
    stalling.endless = true;
    return {{u"narrator"_s, narrator}, {u"stalling"_s, stalling}};
}

QByteArray storyFileBytes(const QString &folder)
{
    QByteArray bytes;
    const QStringList names = QDir(folder).entryList({u"*.json"_s}, QDir::Files);
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            bytes += name.toUtf8() + '\n' + file.readAll();
    }
    return bytes;
}

} // namespace

// A story turn on a narrator of the local bridge: the app's providers and router as composed,
// the real bridge program in front of the stand-in Ollama, and a library on disk.
class tst_StoryTurnThroughTheBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTurnStreamsAndAStopIsConfirmed()
    {
        BridgeStack stack(narratorModels());
        QVERIFY(stack.isUp());
        qputenv("TESSARY_BRIDGE_PORT", QByteArray::number(stack.bridgePort));
        TessaryApp app(HarnessSetup{std::nullopt, true, std::nullopt});
        qunsetenv("TESSARY_BRIDGE_PORT");
        await(app.refreshServices());

        QTemporaryDir folder;
        StoryLibraryStore::Configuration stored;
        stored.rootDirectory = folder.filePath(u"Stories"_s);
        auto library = std::make_shared<StoryLibraryStore>(std::move(stored));
        StoryCoordinator::Configuration configuration;
        configuration.store = library;
        configuration.registry = app.providerRegistry();
        configuration.router = app.providerRouter();
        configuration.settings = &app.providerSettings();
        configuration.availableProviders = TessaryApp::allProviders();
        configuration.cloudScheduler = &CloudMediaScheduler::shared();
        configuration.isRunningUnderTests = true;
        StoryCoordinator coordinator(configuration);
        await(coordinator.loadLibrary());
        await(coordinator.refreshModels(false));
        const ModelID narrator(u"localKelvo:narrator:latest"_s);
        const ModelID stalling(u"localKelvo:stalling:latest"_s);
        QList<ModelID> listed;
        for (const ModelDescriptor &model : coordinator.textModels())
            listed.append(model.id);
        QVERIFY2(listed.contains(narrator) && listed.contains(stalling), qPrintable(listed.value(0).rawValue()));

        // The opening turn streams through the bridge and is saved.
        app.providerSettings().setSelectedStoryTextModel(narrator);
        QStringList shown;
        connect(&coordinator, &StoryCoordinator::fieldChanged, &coordinator, [&](StoryCoordinatorField field) {
            if (field == StoryCoordinatorField::streamingNarrative && !coordinator.streamingNarrative().isEmpty())
                shown.append(coordinator.streamingNarrative());
        });
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        setup.tone = u"Mystery"_s;
        setup.generatesImages = false;
        coordinator.setSetup(setup);
        QVERIFY(coordinator.beginStory());
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.isGenerating(), storyBridgePatience);
        QCOMPARE(coordinator.errorMessage(), std::nullopt);
        QCOMPARE(coordinator.documents().size(), 1);
        const StoryDocument opened = coordinator.documents().first();
        QCOMPARE(opened.scenes.size(), 1);
        QCOMPARE(opened.scenes.first().narration, u"The lamp room is dark and the sea is loud."_s);
        QVERIFY(shown.size() > 1); // word by word, not at once
        QCOMPARE(shown.last(), opened.scenes.first().narration);
        QCOMPARE(stack.ollamaLog().value(u"chat_requests"_s).toInt(), 1);

        // A turn on the stalling narrator: its narration shows, then Stop is confirmed by the
        // bridge, which closes the model's reply; nothing of the turn is kept.
        QTRY_VERIFY_WITH_TIMEOUT(coordinator.canContinue(), storyBridgePatience);
        const QByteArray before = storyFileBytes(folder.filePath(u"Stories"_s));
        QVERIFY(!before.isEmpty());
        app.providerSettings().setSelectedStoryTextModel(stalling);
        coordinator.setCustomAction(u"Light the lamp"_s);
        coordinator.submitCustomAction();
        QVERIFY(coordinator.isGenerating());
        QTRY_COMPARE_WITH_TIMEOUT(coordinator.streamingNarrative(), u"The lamp flickers once"_s, storyBridgePatience);
        coordinator.stopGeneration();
        QVERIFY(coordinator.isGenerating()); // until the bridge confirms
        QTRY_VERIFY_WITH_TIMEOUT(!coordinator.isGenerating(), storyBridgePatience);
        QCOMPARE(coordinator.errorMessage(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(stack.ollamaLog().value(u"chats_closed_by_client"_s).toInt(), 1, storyBridgePatience);
        QCOMPARE(stack.ollamaLog().value(u"chat_requests"_s).toInt(), 2);
        QVERIFY(coordinator.documents().first() == opened);
        QCOMPARE(storyFileBytes(folder.filePath(u"Stories"_s)), before);
        QCOMPARE(library->loadStories().size(), 1);
        QVERIFY(library->loadStories().first() == opened);
        QVERIFY(coordinator.isIdle());
    }
};

QTEST_MAIN(tst_StoryTurnThroughTheBridge)
#include "tst_StoryTurnThroughTheBridge.moc"
