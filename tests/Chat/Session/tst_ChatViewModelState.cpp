/*
 * Checks what the chat view model holds around a turn: stored conversations, the selected model,
 * the model list, the error line and the draft images. Tests that need a view model first put
 * their stored settings, models or failures into a Harness, and a Providers fake where a registry
 * is involved, and then call make() or makeWith(), since construction already reads stored state.
 * Model lists arrive asynchronously, so the tests await refreshModels() or start() before
 * comparing what depends on them. The refresh connects the parts: it fills the list, settles the
 * selection against it, and decides whether the error line says something.
 */
#include "ChatSessionTestSupport.h"

#include "ChatConversationStorageError.h"
#include "InferenceError.h"
#include "UnavailableBridgeBackend.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using P = ProviderID;
using C = ModelCapability;

using ModelTable = QHash<ProviderID, QList<ModelDescriptor>>;

namespace {

// Compared word for word with the error line, and also fed to isModelUnavailableMessage(). A
// change of the wording in the view model has to be repeated here, and must still be recognised by
// that function.
const QString unavailableText = u"The selected model is unavailable. Choose a replacement before sending."_s;
const QString noProviderText = u"No enabled chat provider is ready. Check provider credentials in Settings."_s;

// One local model that can handle images and one cloud model that is built without naming
// capabilities. The selection tests need the two providers, and the image tests need the
// difference in vision. The local name contains a colon of its own, which puts the splitting of
// provider and model to the test.
QHash<ProviderID, QList<ModelDescriptor>> localAndCloud()
{
    return {{P::localKelvo, {chatModel(P::localKelvo, u"llama3:8b"_s, u"Llama 3"_s, {C::chat, C::tools, C::vision})}},
            {P::openAI, {chatModel(P::openAI, u"gpt-x"_s, u"GPT X"_s)}}};
}

} // namespace

// Qt Test runs a slot once for each row that its _data() partner adds, and a slot without a
// partner once. The class has no fields, so no view model, store or setting passes from one test
// or row to the next.
class tst_ChatViewModelState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsFromTheStoredState()
    {
        // The flag and the conversation go in before make(), because the checks follow without a
        // refresh or start(): everything compared here must come from construction. The stored
        // conversation is also made the active one.
        Harness h;
        h.defaults->setBool(ChatViewModel::extendedThinkingKey(), true);
        ChatConversation stored(u"Saved"_s, {ChatMessage(Role::user, u"hi"_s)}, Timestamp{1}, Timestamp{2});
        h.store->save({stored});
        ChatViewModel &vm = h.make();
        QCOMPARE(vm.conversations(), QList<ChatConversation>{stored});
        QCOMPARE(vm.activeConversationID(), std::optional(stored.id));
        QCOMPARE(vm.selectedModel(), u"llama3"_s);
        QVERIFY(vm.requestExtendedThinking());

        // The setter writes through to the defaults at once. The stored value must become an
        // explicit false, not an absent entry, which is why the optional is compared.
        vm.setRequestExtendedThinking(false);
        QCOMPARE(h.defaults->optionalBool(ChatViewModel::extendedThinkingKey()), std::optional(false));
    }

    void selectionRules_data()
    {
        // A row's values must have exactly the column's type, because Qt Test compares types when
        // the row is filled. That is why the rows spell out std::optional<QString>() and wrap
        // present values in std::optional instead of passing nullopt or a bare string.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<ModelTable>("models");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("selectedModel");
        QTest::addColumn<std::optional<QString>>("error");

        // The table is a QHash, whose iteration order is not fixed, so a local model has to win by
        // rule and not by position. The identifier is the provider, a colon and the model name:
        // localKelvo:llama3:8b must give the name llama3:8b, so only the first colon separates.
        QTest::newRow("first local model without a choice")
            << std::optional<QString>() << localAndCloud() << u"localKelvo:llama3:8b"_s << u"llama3:8b"_s
            << std::optional<QString>();
        QHash<ProviderID, QList<ModelDescriptor>> cloudOnly{
            {P::openAI, {chatModel(P::openAI, u"gpt-x"_s, u"GPT X"_s)}}};
        QTest::newRow("first model when no local one is listed")
            << std::optional<QString>() << cloudOnly << u"openAI:gpt-x"_s << u"gpt-x"_s << std::optional<QString>();
        QTest::newRow("stored choice that is listed") << std::optional(u"openAI:gpt-x"_s) << localAndCloud()
                                                      << u"openAI:gpt-x"_s << u"gpt-x"_s << std::optional<QString>();
        // The old choice is not swapped for a listed model. Both the identifier and the short name
        // stay as stored, so the user sees which model is gone and picks the replacement.
        QTest::newRow("stored choice no longer listed stays, with the error")
            << std::optional(u"anthropic:claude"_s) << localAndCloud() << u"anthropic:claude"_s << u"claude"_s
            << std::optional(unavailableText);
        // A first start shows the choices, not an error; the error waits for a send.
        QTest::newRow("nothing at all") << std::optional<QString>() << ModelTable{} << QString() << QString()
                                        << std::optional<QString>();
    }

    void sendingWithoutAnyModelSaysWhy_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("no provider ready") << std::optional<QString>() << noProviderText;
        QTest::newRow("choice no longer listed") << std::optional(u"anthropic:claude"_s) << unavailableText;
    }

    // A refused send must leave no turn running and must keep the draft, so that the user does not
    // have to type it again. With an empty model list the stored choice decides the text: without
    // one the providers are to blame, with one the chosen model is.
    void sendingWithoutAnyModelSaysWhy()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, error);
        Providers providers(ModelTable{});
        if (stored)
            providers.settings->assignSelectedChatModel(ModelID(*stored));
        Harness h;
        h.configuration.availableProviders = {P::openAI, P::anthropic};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        vm.setDraft(u"hello"_s);
        vm.send();
        QVERIFY(!vm.isGenerating());
        QCOMPARE(vm.errorMessage(), std::optional(error));
        QCOMPARE(vm.draft(), u"hello"_s);
    }

    void selectionRules()
    {
        QFETCH(std::optional<QString>, stored);
        // The alias is needed here: the comma inside the QHash type would otherwise split the type
        // into two macro arguments.
        QFETCH(ModelTable, models);
        QFETCH(QString, selected);
        QFETCH(QString, selectedModel);
        QFETCH(std::optional<QString>, error);
        Providers providers(models);
        // The choice is stored before the view model exists, as on a restart. Data sharing is
        // allowed for the provider too, so each stored choice belongs to a provider the user has
        // agreed to.
        if (stored) {
            providers.settings->allowDataSharing(ModelID(*stored).providerID());
            providers.settings->assignSelectedChatModel(ModelID(*stored));
        }
        Harness h;
        h.configuration.availableProviders = {P::openAI, P::anthropic};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        // No selection is mapped to QString(), so the row without models can share the string
        // column with the others.
        QCOMPARE(vm.selectedProviderModelID() ? vm.selectedProviderModelID()->rawValue() : QString(), selected);
        QCOMPARE(vm.selectedModel(), selectedModel);
        QCOMPARE(vm.errorMessage(), error);
    }

    // A provider without a key disappears from the models but keeps its availability row, which
    // carries the reason. Of two providers, one model and two rows remain. A single model is
    // enough for canChooseModel().
    void keptModelsAndAvailabilityRows()
    {
        Providers providers(localAndCloud());
        providers.settings->setCredentialProviders({}); // the cloud provider loses its key
        Harness h;
        h.configuration.availableProviders = {P::openAI};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        QCOMPARE(vm.providerModels().size(), 1);
        QCOMPARE(vm.providerModels()[0].id, ModelID(P::localKelvo, u"llama3:8b"_s));
        // With a registry, the menu entries are named by the full identifier including the
        // provider, and have no size. Without one they are the service's own entries, see
        // withoutARegistryTheServiceListsTheModels().
        QCOMPARE(vm.availableModels(), (QList<LocalModel>{{u"localKelvo:llama3:8b"_s, std::nullopt}}));
        QCOMPARE(vm.providerAvailability(),
                 (QList<ProviderWorkspaceAvailability>{{P::localKelvo, true, std::nullopt},
                                                       {P::openAI, false, u"API key required in Settings"_s}}));
        QVERIFY(vm.canChooseModel());
    }

    void choosingAListedModelClearsTheUnavailableError()
    {
        Providers providers(localAndCloud());
        providers.settings->assignSelectedChatModel(ModelID(u"anthropic:claude"_s));
        Harness h;
        h.configuration.availableProviders = {P::openAI, P::anthropic};
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        QCOMPARE(vm.errorMessage(), std::optional(unavailableText));
        // The error line holds the general text, while this reason says what is wrong with the
        // stored choice. Both must be gone after a listed model is chosen.
        QCOMPARE(vm.selectedModelUnavailableReason(), std::optional(u"Disabled in Settings"_s));

        vm.selectProviderModel(ModelID(u"anthropic:other"_s)); // not listed: ignored
        QCOMPARE(vm.selectedProviderModelID(), std::optional(ModelID(u"anthropic:claude"_s)));

        vm.selectProviderModel(ModelID(u"openAI:gpt-x"_s));
        QCOMPARE(vm.errorMessage(), std::nullopt);
        QCOMPARE(vm.selectedModel(), u"gpt-x"_s);
        // The choice goes to the shared settings as well as to the view model, so the next start
        // finds it there.
        QCOMPARE(providers.settings->selectedChatModel(), std::optional(ModelID(u"openAI:gpt-x"_s)));
        QCOMPARE(vm.selectedModelUnavailableReason(), std::nullopt);
    }

    void modelUnavailableMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // The match works on the phrase, not on the whole text: it may have a suffix, stand in the
        // middle of a sentence or differ in case. The last row mentions a model too, and must not
        // match.
        QTest::newRow("the refresh text") << unavailableText << true;
        QTest::newRow("picker prefix") << u"Selected model is unavailable: gone"_s << true;
        QTest::newRow("any case inside") << u"Oops, the SELECTED MODEL IS UNAVAILABLE."_s << true;
        QTest::newRow("other") << u"The model finished without a reply."_s << false;
    }

    void modelUnavailableMessages()
    {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(ChatViewModel::isModelUnavailableMessage(text), matches);
    }

    // Two refreshes: the first is held inside the registry until the second has finished.
    // Only the second one's list may be applied.
    void anOutdatedRefreshAppliesNothing()
    {
        Providers providers({{P::localKelvo, {chatModel(P::localKelvo, u"old"_s, u"Old"_s)}}});
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);

        LocalCleanupSignal release;
        int reads = 0;
        // The hook runs inside each refresh before the settings are read. The first pass waits for
        // the signal and the second goes straight through, so the refresh that started first ends
        // last.
        providers.beforeSettingsRead = [&]() -> QCoro::Task<> {
            if (++reads == 1) {
                // The coroutine waits on its own copy, which stays in its frame while it is
                // suspended. The copy shares its state with release, so finishing release wakes
                // it.
                const LocalCleanupSignal gate = release;
                co_await gate.wait();
            }
        };
        bool firstDone = false;
        // A coroutine lambda reaches its captures through the lambda object, so that object must
        // live until the coroutine ends. It is therefore a named local, and the test waits for
        // firstDone before it returns.
        auto first = [&]() -> QCoro::Task<> {
            co_await vm.refreshModels(false);
            firstDone = true;
        };
        startDetached(first());
        QVERIFY(spinUntil([&] { return reads == 1; }));

        // The adapter's list is changed while the first refresh is held, and the registry is told
        // to drop what it knows of this provider. The second refresh then reads the new list.
        providers.adapters[P::localKelvo]->models = {chatModel(P::localKelvo, u"new"_s, u"New"_s)};
        providers.registry->invalidate(P::localKelvo);
        test::await(vm.refreshModels(false));
        QCOMPARE(vm.refreshEpoch(), 2);
        QCOMPARE(vm.selectedModel(), u"new"_s);

        // The spy is created after the second refresh has applied its list, so a signal it counts
        // can come only from the outdated one. Checking the list alone would miss a refresh that
        // applied the same content again.
        QSignalSpy changes(&vm, &ChatViewModel::providerModelsChanged);
        release.finish();
        QVERIFY(spinUntil([&] { return firstDone; }));
        QCOMPARE(changes.size(), 0);
        QCOMPARE(vm.providerModels().size(), 1);
        QCOMPARE(vm.providerModels()[0].displayName, u"New"_s);
    }

    void withoutARegistryTheServiceListsTheModels()
    {
        Harness h;
        // The stored name is in neither entry, so the first entry is taken and written back to the
        // defaults. The list order decides: llama3 is also listed, yet mistral:7b wins.
        h.backend->models = {{u"mistral:7b"_s, 4.1}, {u"llama3"_s, std::nullopt}};
        h.defaults->setString(ChatViewModel::selectedModelKey(), u"gone"_s);
        ChatViewModel &vm = h.make();
        test::await(vm.refreshModels(true));
        QCOMPARE(vm.availableModels(), h.backend->models);
        QCOMPARE(vm.selectedModel(), u"mistral:7b"_s);
        QCOMPARE(h.defaults->stringForKey(ChatViewModel::selectedModelKey()), std::optional(u"mistral:7b"_s));

        // A failure empties the menu; its text shows only when nothing was selected.
        h.backend->listFailure = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        test::await(vm.refreshModels(false));
        QVERIFY(vm.availableModels().isEmpty());
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    void theDefaultServiceSaysTheBridgeIsOffline()
    {
        Harness h;
        // Without a service in the configuration the view model falls back to one of its own,
        // which reports the same error as a bridge that cannot be reached. start() must complete
        // normally and show that text.
        h.configuration.service = nullptr;
        h.defaults->setString(ChatViewModel::selectedModelKey(), QString());
        ChatViewModel &vm = h.make();
        test::await(vm.start());
        QCOMPARE(vm.errorMessage(), std::optional(InferenceError::kelvoUnavailable().message()));
        QVERIFY(vm.availableModels().isEmpty());
    }

    void startShowsALoadFailureOnce()
    {
        Harness h;
        // Two failures are prepared: the store's hits during construction, the service's during
        // start(). The load text must stay in the error line, because the later list failure would
        // otherwise hide that the saved conversations could not be read.
        h.store->setLoadError(
            std::make_exception_ptr(ChatConversationStorageError(ChatConversationStorageError::Case::corruptManifest)));
        h.backend->listFailure = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        h.defaults->setString(ChatViewModel::selectedModelKey(), QString());
        ChatViewModel &vm = h.make();
        const QString loadText =
            ChatConversationStorageError(ChatConversationStorageError::Case::corruptManifest).message();
        QCOMPARE(vm.persistenceNotice(), std::optional(loadText));
        QCOMPARE(vm.errorMessage(), std::optional(loadText));
        QVERIFY(vm.conversations().isEmpty());

        test::await(vm.start());
        QCOMPARE(vm.errorMessage(), std::optional(loadText));
        // start() uses up the notice, while the text stays visible in the error line. As no
        // conversation could be loaded, it also creates one, so the user has somewhere to type.
        QCOMPARE(vm.persistenceNotice(), std::nullopt);
        QCOMPARE(vm.conversations().size(), 1);
        QCOMPARE(vm.conversations()[0].title, u"New conversation"_s);
    }

    // start() both refreshes the models and creates the first conversation. Creating a
    // conversation must not wipe the message that the refresh left.
    void startKeepsARefreshMessageAcrossTheNewConversation()
    {
        Harness h;
        h.backend->listFailure = std::make_exception_ptr(InferenceError::kelvoUnavailable());
        h.defaults->setString(ChatViewModel::selectedModelKey(), QString());
        ChatViewModel &vm = h.make();
        test::await(vm.start());
        QCOMPARE(vm.conversations().size(), 1);
        QCOMPARE(vm.errorMessage(), std::optional(InferenceError::kelvoUnavailable().message()));
    }

    // The rows sit on each side of three limits: 10 MiB for one image, four images, and 32 MiB
    // together. For the total, 3 * 8 MiB + 8 MiB is exactly 32 MiB and passes, and one byte more
    // fails although that image is below its own limit.
    void draftImages_data()
    {
        QTest::addColumn<QList<qsizetype>>("existing");
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("accepted");
        constexpr qsizetype MiB = 1 << 20;
        QTest::newRow("exactly 10 MiB") << QList<qsizetype>{} << 10 * MiB << u"image/png"_s << true;
        QTest::newRow("one byte more") << QList<qsizetype>{} << 10 * MiB + 1 << u"image/png"_s << false;
        // The cast gives the value the column's type; a plain 10 is an int, and Qt Test would
        // reject the row.
        QTest::newRow("capitals are fine") << QList<qsizetype>{} << qsizetype(10) << u"IMAGE/WEBP"_s << true;
        QTest::newRow("gif") << QList<qsizetype>{} << qsizetype(10) << u"image/gif"_s << false;
        QTest::newRow("a fifth image") << QList<qsizetype>{1, 1, 1, 1} << qsizetype(1) << u"image/jpeg"_s << false;
        QTest::newRow("four of 8 MiB fill 32 MiB")
            << QList<qsizetype>{8 * MiB, 8 * MiB, 8 * MiB} << 8 * MiB << u"image/jpeg"_s << true;
        QTest::newRow("past 32 MiB") << QList<qsizetype>{8 * MiB, 8 * MiB, 8 * MiB} << 8 * MiB + 1 << u"image/jpeg"_s
                                     << false;
    }

    void draftImages()
    {
        QFETCH(QList<qsizetype>, existing);
        QFETCH(qsizetype, bytes);
        QFETCH(QString, type);
        QFETCH(bool, accepted);
        Providers providers(localAndCloud());
        Harness h;
        ChatViewModel &vm = h.makeWith(providers);
        test::await(vm.refreshModels(false));
        for (qsizetype size : existing)
            QVERIFY(vm.addDraftAttachment(QByteArray(size, 'i'), u"image/png"_s));
        // The bytes are filler and not image data, so acceptance rests on size, count and declared
        // type. A refusal adds nothing and leaves the error line empty; the return value is how
        // the caller learns of it. Accepted types are stored in lower case.
        QCOMPARE(vm.addDraftAttachment(QByteArray(bytes, 'j'), type), accepted);
        QCOMPARE(vm.draftAttachments().size(), existing.size() + (accepted ? 1 : 0));
        if (accepted)
            QCOMPARE(vm.draftAttachments().last().mimeType, type.toLower());
        QCOMPARE(vm.errorMessage(), std::nullopt);
    }

    // The selected model is consulted at the moment an image is added, so the same bytes are
    // refused, refused again and then accepted as the selection changes. Removal goes by
    // identifier, and the other image must stay.
    void draftImagesNeedAVisionModel()
    {
        Providers providers(localAndCloud());
        Harness h;
        h.configuration.availableProviders = {P::openAI};
        ChatViewModel &vm = h.makeWith(providers);
        QVERIFY(!vm.addDraftAttachment("png", u"image/png"_s)); // nothing selected yet
        test::await(vm.refreshModels(false));
        vm.selectProviderModel(ModelID(u"openAI:gpt-x"_s)); // no vision
        QVERIFY(!vm.addDraftAttachment("png", u"image/png"_s));
        vm.selectProviderModel(ModelID(u"localKelvo:llama3:8b"_s));
        QVERIFY(vm.addDraftAttachment("png", u"image/png"_s));
        QVERIFY(vm.addDraftAttachment("jpg", u"image/jpeg"_s));
        const QUuid first = vm.draftAttachments()[0].id;
        vm.removeDraftAttachment(first);
        QCOMPARE(vm.draftAttachments().size(), 1);
        QVERIFY(vm.draftAttachments()[0].id != first);
    }
};

// Runs the tests under a QCoreApplication, which gives the coroutines an event loop without a
// display. The moc include that follows is needed because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(tst_ChatViewModelState)
#include "tst_ChatViewModelState.moc"
