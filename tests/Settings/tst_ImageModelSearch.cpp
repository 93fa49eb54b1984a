#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceHubSearchError.h"
#include "ImageModelSearchSource.h"
#include "InMemoryCredentialStore.h"
#include "ModelBrowserSearchController.h"
#include "ModelBrowserSection.h"
#include "ModelBrowserRow.h"
#include "ModelBrowserView.h"
#include "ModelSearchRows.h"
#include "ProviderError.h"
#include "ProviderSettingsStore.h"
#include "RunwareDiscoveredModelStore.h"
#include "RunwareModelSearch.h"
#include "UserDefaults.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

QSet<ProviderID> offeredImageSearchProviders()
{
    QSet<ProviderID> providers;
    for (const auto &entry : RawValueEnum<ProviderID>::values)
        providers.insert(entry.first);
    return providers;
}

RunwareSearchModel runwareModel(const QString &air, const QString &name = u"Model"_s)
{
    RunwareSearchModel model;
    model.air = air;
    model.name = name;
    return model;
}

HuggingFaceHubImageModel hubModel(const QString &repository, bool gated = false)
{
    HuggingFaceHubImageModel model;
    model.repositoryID = repository;
    model.isGated = gated;
    return model;
}

// Answers with the models it is given, counting calls and keys.
class FakeRunwareSearch final : public RunwareModelSearching {
public:
    QList<RunwareSearchModel> models;
    QStringList keys;
    QStringList queries;
    std::exception_ptr failure;
    QCoro::Task<QList<RunwareSearchModel>> search(QString query, QString key, CancellationToken) override
    {
        queries.append(query);
        keys.append(key);
        if (failure)
            std::rethrow_exception(failure);
        co_return QList<RunwareSearchModel>(models);
    }
};

class FakeHubSearch final : public HuggingFaceHubSearching {
public:
    QList<HuggingFaceHubImageModel> models;
    std::exception_ptr failure;
    QCoro::Task<QList<HuggingFaceHubImageModel>> search(QString, CancellationToken) override
    {
        if (failure)
            std::rethrow_exception(failure);
        co_return QList<HuggingFaceHubImageModel>(models);
    }
};

// A stack whose download is started or refused as the test says.
class FakeStack final : public LocalImageModelInstalling {
public:
    bool working = false;
    bool installed = true;
    enum class Answer { start, refuse, refuseOther, nothing } answer = Answer::start;
    std::optional<QString> active;
    std::optional<DownloadFailure> failure;
    QList<QString> started;
    QUrl stackRoot() const override { return QUrl::fromLocalFile(u"/stack"_s); }
    bool isWorking() const override { return working; }
    std::optional<QString> activeImageDownloadModelID() const override { return active; }
    std::optional<DownloadFailure> imageDownloadFailure() const override { return failure; }
    void downloadLocalImageModel(const HuggingFaceHubImageModel &model) override
    {
        started.append(model.repositoryID);
        const QString id = u"hf:"_s + model.repositoryID;
        switch (answer) {
        case Answer::start:
            active = id;
            break;
        case Answer::refuse:
            failure = DownloadFailure{id, u"The bridge still reads another image-model folder."_s};
            break;
        case Answer::refuseOther:
            failure = DownloadFailure{u"hf:other/model"_s, u"Other failure."_s};
            break;
        case Answer::nothing:
            break;
        }
    }
    std::optional<QUrl> selectedImageHubCache() const override { return std::nullopt; }
};

// The real settings store over an in-memory keyring, and the source over fakes.
struct Fixture {
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    std::shared_ptr<InMemoryCredentialStore> keyring = std::make_shared<InMemoryCredentialStore>();
    std::unique_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<FakeRunwareSearch> runware = std::make_shared<FakeRunwareSearch>();
    std::shared_ptr<FakeHubSearch> hub = std::make_shared<FakeHubSearch>();
    std::shared_ptr<RunwareDiscoveredModelStore> runwareStore;
    FakeStack stack;
    QList<InferenceImageSearchModel> inferenceFound;
    QList<InferenceImageSearchModel> inferenceStored;
    bool inferenceKeeps = true;
    QStringList events;
    bool selects = true;
    std::unique_ptr<ImageModelSearchSource> source;

    explicit Fixture(QSet<ProviderID> available = offeredImageSearchProviders())
    {
        settings = std::make_unique<ProviderSettingsStore>(*defaults, keyring, available);
        runwareStore = std::make_shared<RunwareDiscoveredModelStore>(*defaults);
        ImageModelSearchSource::Dependencies d;
        d.settings = settings.get();
        d.invalidate = [this](ProviderID provider) { events.append(u"invalidate "_s + rawValue(provider)); };
        d.replaceImageModels = [this](const QList<ModelDescriptor> &models, ProviderID provider) {
            events.append(u"replace "_s + rawValue(provider) + u' ' + QString::number(models.size()));
        };
        d.localImages = &stack;
        d.imageRuntimeIsInstalled = [this](const QUrl &) { return stack.installed; };
        d.runwareSearch = runware;
        d.runwareStore = runwareStore;
        d.inference.search = [this](QString, CancellationToken) -> QCoro::Task<QList<InferenceImageSearchModel>> {
            co_return QList<InferenceImageSearchModel>(inferenceFound);
        };
        d.inference.add = [this](const InferenceImageSearchModel &model) {
            if (inferenceKeeps)
                inferenceStored.prepend(model);
            return inferenceStored;
        };
        d.inference.imageModelDescriptors = [this] { return QList<ModelDescriptor>(inferenceStored.size() + 1); };
        d.inference.descriptor = [](const InferenceImageSearchModel &model) {
            return ModelDescriptor{ModelID(u"huggingFace:"_s + model.repositoryID), model.repositoryID};
        };
        d.hubSearch = hub;
        d.availableProviders = available;
        d.selectAdoptedModel = [this](ModelID id) -> QCoro::Task<bool> {
            events.append(u"select "_s + id.rawValue());
            co_return selects;
        };
        d.selectListedModel = [this](const ModelID &id) {
            events.append(u"listed "_s + id.rawValue());
            return selects;
        };
        d.selectWhenDownloaded = [this](const ModelID &id) { events.append(u"when downloaded "_s + id.rawValue()); };
        source = std::make_unique<ImageModelSearchSource>(std::move(d));
    }

    void ready(ProviderID provider, const QString &key = u"key-123"_s)
    {
        settings->allowDataSharing(provider);
        test::await(settings->saveCredential(key, provider));
        settings->refreshCredentialProviders();
        QTRY_VERIFY(settings->credentialProviders().contains(provider));
    }

    QString searchFailure(ModelSearchTargetID target, const QString &query)
    {
        try {
            test::await(source->search(target, query, {}));
        } catch (const std::exception &) {
            return ModelBrowserSearchController::failureMessage(std::current_exception());
        }
        return u"(no failure)"_s;
    }
};

class QueryGate final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A source whose searches wait until the test releases them, one by one.
class SlowSource final : public ModelBrowserSearchSource {
public:
    QList<ModelSearchTarget> targets{
        {ModelSearchTargetID::runware, u"Runware"_s, u"Sends."_s, std::nullopt, false, std::nullopt},
        {ModelSearchTargetID::huggingFaceInference, u"HF Inference"_s, u"Sends."_s, std::nullopt, false,
         u"Only a few."_s},
        {ModelSearchTargetID::huggingFaceLocal, u"Hugging Face"_s, u"Downloads."_s, std::nullopt, true, std::nullopt},
    };
    std::map<QString, QList<ModelSearchResult>> answers;
    std::map<QString, std::exception_ptr> failures;
    int pendingSearches = 0;
    std::optional<ModelSearchConfirmation> asks;
    ModelSearchAdoptionOutcome outcome = ModelSearchAdoptionOutcome::selected(ModelID(u"runware:a:1@1"_s));
    int adoptions = 0;

    QList<ModelSearchTarget> searchTargets() override { return targets; }
    QCoro::Task<QList<ModelSearchResult>> search(ModelSearchTargetID, QString query, CancellationToken) override
    {
        ++pendingSearches;
        auto gate = std::make_shared<QueryGate>();
        QueryGate *waiting = gate.get();
        gates[query].push_back(gate);
        co_await qCoro(waiting, &QueryGate::opened);
        --pendingSearches;
        if (const auto failure = failures.find(query); failure != failures.end())
            std::rethrow_exception(failure->second);
        co_return QList<ModelSearchResult>(answers[query]);
    }
    std::optional<ModelSearchConfirmation> confirmation(const ModelSearchResult &result) override
    {
        return result.target() == ModelSearchTargetID::huggingFaceLocal ? asks : std::nullopt;
    }
    // When set, adoptions wait until it opens.
    std::shared_ptr<QueryGate> adoptionGate;

    QCoro::Task<ModelSearchAdoptionOutcome> adopt(ModelSearchResult) override
    {
        ++adoptions;
        if (const std::shared_ptr<QueryGate> gate = adoptionGate)
            co_await qCoro(gate.get(), &QueryGate::opened);
        co_return ModelSearchAdoptionOutcome(outcome);
    }
    QCoro::Task<ModelSearchAdoptionOutcome> selectListed(ModelID) override
    {
        co_return ModelSearchAdoptionOutcome(outcome);
    }

    // Lets every search for the query answer.
    void release(const QString &query)
    {
        // The gates stay: a signal reaches its awaiting search on the next turn of the loop.
        for (const auto &gate : std::exchange(gates[query], {})) {
            Q_EMIT gate->opened();
            opened.push_back(gate);
        }
    }

private:
    std::map<QString, std::vector<std::shared_ptr<QueryGate>>> gates;
    std::vector<std::shared_ptr<QueryGate>> opened;
};

struct ControllerFixture {
    std::shared_ptr<SlowSource> source = std::make_shared<SlowSource>();
    QStringList announced;
    ModelBrowserSearchController controller{source, [this](const QString &text) { announced.append(text); }};
};

ModelSearchResult runwareResult(const QString &air)
{
    return ModelSearchResult{runwareModel(air)};
}

// A browser over the slow source, its search text typed.
struct BrowserFixture {
    std::shared_ptr<SlowSource> source = std::make_shared<SlowSource>();
    QStringList announced;
    int adoptedCalls = 0;
    ModelBrowserView browser;

    explicit BrowserFixture(QList<ModelDescriptor> models = {})
        : browser(std::move(models), {}, std::nullopt, [](const ModelID &) {})
    {
        browser.setSearch(
            source, [this] { ++adoptedCalls; }, [this](const QString &text) { announced.append(text); });
        browser.show();
    }

    QList<QPushButton *> buttons(const QString &name) const { return browser.findChildren<QPushButton *>(name); }
    QStringList statusTexts() const
    {
        QStringList texts;
        for (QLabel *label : browser.findChildren<QLabel *>())
            if (label->objectName().startsWith(u"model-search-status"_s) && label->objectName().endsWith(u"text"_s))
                texts.append(label->text());
        return texts;
    }
    QList<ModelSearchResultRow *> results() const { return browser.findChildren<ModelSearchResultRow *>(); }
    void searchAndRelease(const QString &query, QList<ModelSearchResult> found)
    {
        source->answers[query] = std::move(found);
        browser.searchController()->search(ModelSearchTargetID::runware, query);
        QTRY_COMPARE(source->pendingSearches, 1);
        source->release(query);
        QTRY_COMPARE(results().size(), source->answers[query].size());
    }
};

} // namespace

class tst_ImageModelSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void targetsInOrderWithTheirTexts()
    {
        Fixture f;
        for (ProviderID provider : {ProviderID::runware, ProviderID::huggingFace})
            f.ready(provider);
        const QList<ModelSearchTarget> targets = f.source->searchTargets();
        QCOMPARE(targets.size(), 3);
        QCOMPARE(targets[0].id, ModelSearchTargetID::runware);
        QCOMPARE(targets[0].destination,
                 u"Sends only your search text to api.runware.ai, with your Runware API key."_s);
        QCOMPARE(targets[1].serviceName, u"HF Inference"_s);
        QVERIFY(targets[1].destination.startsWith(
            u"Sends only your search text to huggingface.co, without your API key."_s));
        QCOMPARE(targets[2].serviceName, u"Hugging Face"_s);
        for (const ModelSearchTarget &target : targets)
            QCOMPARE(target.unavailableReason, std::nullopt);
        QCOMPARE(QList<bool>({targets[0].explainsUnavailability, targets[1].explainsUnavailability,
                              targets[2].explainsUnavailability}),
                 QList<bool>({false, false, true}));
        QVERIFY(!targets[0].emptyResultsNote && targets[1].emptyResultsNote && !targets[2].emptyResultsNote);
    }

    void unavailableReasonsInPrecedence()
    {
        Fixture f;
        const auto reason = [&f](int index) { return f.source->searchTargets().at(index).unavailableReason; };
        QCOMPARE(reason(0), u"Disabled in Settings"_s);
        f.settings->allowDataSharing(ProviderID::runware);
        QCOMPARE(reason(0), u"API key required in Settings"_s);
        f.settings->setDataSharing(ProviderDataSharingAuthorization::undecided, ProviderID::runware);
        if (f.settings->enabledProviders().contains(ProviderID::runware))
            QCOMPARE(reason(0), u"Data sharing permission required in Settings"_s);
        f.stack.installed = false;
        QCOMPARE(reason(2),
                 u"Hugging Face image models download for the managed image runtime, which is not available on this "
                 u"platform. Your image server keeps its own models."_s);

        Fixture withoutRunware(offeredImageSearchProviders() - QSet<ProviderID>{ProviderID::runware});
        QCOMPARE(withoutRunware.source->searchTargets().first().id, ModelSearchTargetID::huggingFaceInference);
        QCOMPARE(withoutRunware.searchFailure(ModelSearchTargetID::runware, u"flux"_s),
                 u"This search is not available in this edition."_s);
    }

    void searchIsGatedBeforeTheQuery()
    {
        Fixture f;
        // Disabled wins over the empty query.
        QCOMPARE(f.searchFailure(ModelSearchTargetID::runware, u"   "_s), u"Disabled in Settings"_s);
        // HF Inference sends no key, yet needs one stored.
        f.settings->allowDataSharing(ProviderID::huggingFace);
        QCOMPARE(f.searchFailure(ModelSearchTargetID::huggingFaceInference, u"flux"_s),
                 u"API key required in Settings"_s);
        QVERIFY(f.runware->queries.isEmpty());
    }

    void runwareQueryAndKeyChecks()
    {
        Fixture f;
        f.ready(ProviderID::runware);
        QCOMPARE(f.searchFailure(ModelSearchTargetID::runware, u"   "_s),
                 RunwareModelSearchError(RunwareModelSearchError::Case::emptyQuery).message());
        QCOMPARE(f.searchFailure(ModelSearchTargetID::runware, QString(101, u'a')),
                 RunwareModelSearchError(RunwareModelSearchError::Case::queryTooLong).message());
        QVERIFY(f.runware->queries.isEmpty());

        f.runware->models = {runwareModel(u"a:1@1"_s)};
        const QList<ModelSearchResult> results =
            test::await(f.source->search(ModelSearchTargetID::runware, u" flux "_s, {}));
        QCOMPARE(results.size(), 1);
        QCOMPARE(f.runware->queries, QStringList{u" flux "_s});
        QCOMPARE(f.runware->keys, QStringList{u"key-123"_s});
    }

    void searchKeepsTheFirst25InOrder()
    {
        Fixture f;
        f.stack.installed = true;
        for (int i = 0; i < 40; ++i)
            f.hub->models.append(hubModel(u"owner/m"_s + QString::number(i)));
        const QList<ModelSearchResult> results =
            test::await(f.source->search(ModelSearchTargetID::huggingFaceLocal, u"flux"_s, {}));
        QCOMPARE(results.size(), 25);
        QCOMPARE(results.first().identifier(), u"owner/m0"_s);
        QCOMPARE(results.last().identifier(), u"owner/m24"_s);
        QCOMPARE(results.last().id(), u"huggingFaceLocal:owner/m24"_s);
    }

    void searchErrorsKeepTheirTypeOrAreMapped()
    {
        Fixture f;
        f.hub->failure = std::make_exception_ptr(HuggingFaceHubSearchError::queryTooLong());
        try {
            test::await(f.source->search(ModelSearchTargetID::huggingFaceLocal, u"x"_s, {}));
            QFAIL("no failure");
        } catch (const HuggingFaceHubSearchError &error) {
            QCOMPARE(error.errorCase(), HuggingFaceHubSearchError::Case::queryTooLong);
        }
        f.hub->failure = std::make_exception_ptr(std::runtime_error("socket"));
        try {
            test::await(f.source->search(ModelSearchTargetID::huggingFaceLocal, u"x"_s, {}));
            QFAIL("no failure");
        } catch (const ProviderError &error) {
            QCOMPARE(error.provider(), ProviderID::huggingFace);
        }
    }

    void adoptingRunwareModels()
    {
        Fixture f;
        f.ready(ProviderID::runware);
        // The preview model in any letter case is refused and nothing is stored.
        ModelSearchAdoptionOutcome outcome =
            test::await(f.source->adopt(runwareResult(u"Alibaba:Qwen-Image@2.1-PRO"_s)));
        QCOMPARE(outcome.message, u"Runware currently lists this model as a preview, not a runnable endpoint."_s);
        QVERIFY(f.runwareStore->models().isEmpty());
        // An identifier the store cannot keep.
        outcome = test::await(f.source->adopt(runwareResult(u" bad air"_s)));
        QCOMPARE(outcome,
                 ModelSearchAdoptionOutcome::failed(u"Runware described this model in a way Tessary can’t keep."_s));
        QVERIFY(f.events.isEmpty());
        // Stored, the registry told, then selected.
        outcome = test::await(f.source->adopt(runwareResult(u"civitai:1@2"_s)));
        QCOMPARE(outcome, ModelSearchAdoptionOutcome::selected(ModelID(u"runware:civitai:1@2"_s)));
        QCOMPARE(f.events, (QStringList{u"invalidate runware"_s, u"select runware:civitai:1@2"_s}));
        QCOMPARE(f.runwareStore->models().size(), 1);
        // Images could not select it: it stays stored.
        f.selects = false;
        outcome = test::await(f.source->adopt(ModelSearchResult{runwareModel(u"civitai:3@4"_s, u"Dream"_s)}));
        QCOMPARE(outcome.message,
                 u"Dream is in your models now, but Images could not select it yet. Choose it from the model list."_s);
        QCOMPARE(f.runwareStore->models().size(), 2);
        QCOMPARE(test::await(f.source->selectListed(ModelID(u"runware:civitai:3@4"_s))).message,
                 u"Images could not select this model. Choose it from the model list."_s);
    }

    void adoptingInferenceModels()
    {
        Fixture f;
        const ModelSearchResult result{InferenceImageSearchModel{u"black/flux"_s, 10, 2, std::nullopt, false}};
        QCOMPARE(test::await(f.source->adopt(result)).message, u"Disabled in Settings"_s);
        f.ready(ProviderID::huggingFace);
        f.inferenceKeeps = false;
        QCOMPARE(test::await(f.source->adopt(result)).message,
                 u"Hugging Face returned a model ID Tessary can’t keep."_s);
        f.inferenceKeeps = true;
        QCOMPARE(test::await(f.source->adopt(result)),
                 ModelSearchAdoptionOutcome::selected(ModelID(u"huggingFace:black/flux"_s)));
        QCOMPARE(f.events, (QStringList{u"replace huggingFace 2"_s, u"select huggingFace:black/flux"_s}));
    }

    void adoptingHubModels_data()
    {
        QTest::addColumn<bool>("gated");
        QTest::addColumn<bool>("working");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<ModelSearchAdoptionOutcome>("outcome");
        using O = ModelSearchAdoptionOutcome;
        QTest::newRow("gated") << true << false << int(FakeStack::Answer::start) << false
                               << O::failed(
                                      u"Accept this model’s access terms on Hugging Face before downloading it."_s);
        QTest::newRow("busy") << false << true << int(FakeStack::Answer::start) << false
                              << O::failed(u"Another local setup task is running. Try again when it finishes."_s);
        QTest::newRow("started") << false << false << int(FakeStack::Answer::start) << true
                                 << O::downloading(u"Downloading flux-dev. Images selects it when it is ready, unless "
                                                   u"you choose another model first."_s);
        QTest::newRow("refused") << false << false << int(FakeStack::Answer::refuse) << true
                                 << O::failed(u"The bridge still reads another image-model folder."_s);
        QTest::newRow("other refused") << false << false << int(FakeStack::Answer::refuseOther) << true
                                       << O::failed(u"The download did not start."_s);
        QTest::newRow("nothing") << false << false << int(FakeStack::Answer::nothing) << true
                                 << O::failed(u"The download did not start."_s);
    }

    void adoptingHubModels()
    {
        QFETCH(bool, gated);
        QFETCH(bool, working);
        QFETCH(int, answer);
        QFETCH(bool, starts);
        QFETCH(ModelSearchAdoptionOutcome, outcome);
        Fixture f;
        f.stack.working = working;
        f.stack.answer = FakeStack::Answer(answer);
        QCOMPARE(test::await(f.source->adopt(ModelSearchResult{hubModel(u"owner/flux-dev"_s, gated)})), outcome);
        QCOMPARE(f.stack.started.size(), starts ? 1 : 0);
        QCOMPARE(f.events.contains(u"when downloaded localKelvo:hf:owner/flux-dev"_s),
                 outcome.kind == ModelSearchAdoptionOutcome::Kind::downloading);
    }

    void hubConfirmationText()
    {
        const ModelSearchConfirmation confirmation =
            ImageModelSearchSource::confirmation(hubModel(u"owner/sub/flux-dev"_s), std::nullopt);
        QCOMPARE(confirmation.title, u"Download flux-dev?"_s);
        QCOMPARE(confirmation.confirmTitle, u"Download Model"_s);
        QCOMPARE(
            confirmation.message.split(u'\n'),
            (QStringList{u"Downloads owner/sub/flux-dev from the Hugging Face Hub to run on this computer."_s,
                         u"The Hub did not report a license; review the model card before continuing."_s,
                         u"Not gated: no access request is needed."_s, u"Saves to your selected image-model folder."_s,
                         u"Download size varies by repository."_s}));
        Fixture f;
        QVERIFY(f.source->confirmation(ModelSearchResult{hubModel(u"a/b"_s)}));
        QVERIFY(!f.source->confirmation(runwareResult(u"a:1@1"_s)));
    }

    // The controller.

    void blankQueryStartsNothing()
    {
        ControllerFixture c;
        c.controller.search(ModelSearchTargetID::runware, u" \n\t "_s);
        QVERIFY(c.controller.phases().empty());
        QVERIFY(c.controller.runningTargets().isEmpty());
        QVERIFY(c.announced.isEmpty());
    }

    void lateResultOfAnOlderSearchIsDropped()
    {
        ControllerFixture c;
        c.source->answers[u"old"_s] = {runwareResult(u"a:1@1"_s)};
        c.controller.search(ModelSearchTargetID::runware, u" old "_s);
        c.controller.search(ModelSearchTargetID::runware, u"new"_s);
        QTRY_COMPARE(c.source->pendingSearches, 2);
        c.source->release(u"new"_s);
        QTRY_COMPARE(c.controller.phase(ModelSearchTargetID::runware), ModelSearchPhase::empty(u"new"_s));
        c.source->release(u"old"_s);
        QTRY_COMPARE(c.source->pendingSearches, 0);
        QCOMPARE(c.controller.phase(ModelSearchTargetID::runware), ModelSearchPhase::empty(u"new"_s));
        QCOMPARE(c.announced, (QStringList{u"Searching Runware for “old”…"_s, u"Searching Runware for “new”…"_s,
                                           u"No Runware models match “new”."_s}));
    }

    void cancelStopsOnlyARunningSearch()
    {
        ControllerFixture c;
        c.controller.cancel(ModelSearchTargetID::runware);
        QVERIFY(c.controller.phases().empty());
        c.source->answers[u"flux"_s] = {runwareResult(u"a:1@1"_s)};
        c.controller.search(ModelSearchTargetID::runware, u"flux"_s);
        QTRY_COMPARE(c.source->pendingSearches, 1);
        c.controller.cancelAll();
        QCOMPARE(c.controller.phase(ModelSearchTargetID::runware), ModelSearchPhase::cancelled(u"flux"_s));
        QVERIFY(c.controller.runningTargets().isEmpty());
        c.source->release(u"flux"_s);
        QTRY_COMPARE(c.source->pendingSearches, 0);
        QCOMPARE(c.controller.phase(ModelSearchTargetID::runware), ModelSearchPhase::cancelled(u"flux"_s));
        QCOMPARE(c.announced.last(), u"Search for “flux” cancelled."_s);
        c.controller.cancel(ModelSearchTargetID::runware);
        QCOMPARE(c.announced.size(), 2);
    }

    void phasesAndTheirAnnouncements_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("announced");
        QTest::newRow("one") << 0 << 1 << QString()
                             << u"1 result from Runware for “q”. Choose one to add it to your models."_s;
        QTest::newRow("two") << 0 << 2 << QString()
                             << u"2 results from Runware for “q”. Choose one to add it to your models."_s;
        QTest::newRow("empty with note") << 1 << 0 << QString() << u"No HF Inference models match “q”. Only a few."_s;
        QTest::newRow("failed") << 0 << 0 << u"Runware is down."_s << u"Search failed. Runware is down."_s;
        QTest::newRow("provider cancellation") << 0 << 0 << u"cancel"_s << u"Search for “q” cancelled."_s;
    }

    void phasesAndTheirAnnouncements()
    {
        QFETCH(int, target);
        QFETCH(int, count);
        QFETCH(QString, failure);
        QFETCH(QString, announced);
        ControllerFixture c;
        for (int i = 0; i < count; ++i)
            c.source->answers[u"q"_s].append(runwareResult(u"a:"_s + QString::number(i) + u"@1"_s));
        if (failure == u"cancel"_s)
            c.source->failures[u"q"_s] = std::make_exception_ptr(ProviderError::cancellation(ProviderID::runware));
        else if (!failure.isEmpty())
            c.source->failures[u"q"_s] = std::make_exception_ptr(ImageModelSearchError(failure));
        c.controller.search(ModelSearchTargetID(target), u"q"_s);
        QTRY_COMPARE(c.source->pendingSearches, 1);
        c.source->release(u"q"_s);
        QTRY_COMPARE(c.announced.size(), 2);
        QCOMPARE(c.announced.last(), announced);
        QVERIFY(c.controller.runningTargets().isEmpty());
    }

    void failureMessagesAreRedactedAndCut()
    {
        const QString secret = u"Bearer sk-abcdefghijklmnopqrstuvwxyz0123456789"_s;
        const QString message = ModelBrowserSearchController::failureMessage(
            std::make_exception_ptr(ImageModelSearchError(secret + QString(2000, u'x'))));
        QVERIFY(!message.contains(u"sk-abcdefghijklmnopqrstuvwxyz"_s));
        QVERIFY(message.toUtf8().size() <= 512);
        QCOMPARE(ModelBrowserSearchController::failureMessage(std::make_exception_ptr(std::runtime_error("x"))),
                 u"The search could not be completed."_s);
        QVERIFY(ModelBrowserSearchController::isCancellation(std::make_exception_ptr(CancelledError())));
    }

    void adoptionsRunOneAtATimeAndBlockedOnesNever()
    {
        ControllerFixture c;
        // Blocked results are never adopted.
        QCOMPARE(test::await(c.controller.adopt(runwareResult(u"ALIBABA:qwen-image@2.1-pro"_s))), std::nullopt);
        QCOMPARE(test::await(c.controller.confirmPendingAdoption(ModelSearchResult{hubModel(u"a/b"_s, true)})),
                 std::nullopt);
        QCOMPARE(c.source->adoptions, 0);
        // A failure is kept per result and announced; the next attempt clears it.
        c.source->outcome = ModelSearchAdoptionOutcome::failed(u"Nope."_s);
        const ModelSearchResult result = ModelSearchResult{runwareModel(u"a:1@1"_s, u"Dream"_s)};
        QCOMPARE(test::await(c.controller.adopt(result)), ModelSearchAdoptionOutcome::failed(u"Nope."_s));
        QCOMPARE(c.controller.adoptionFailures().value(result.id()), u"Nope."_s);
        QCOMPARE(c.announced.last(), u"Couldn’t add Dream. Nope."_s);
        QCOMPARE(c.controller.adoptingResultID(), std::nullopt);
        c.source->outcome = ModelSearchAdoptionOutcome::downloading(u"Downloading."_s);
        QVERIFY(test::await(c.controller.selectListed(result, ModelID(u"runware:a:1@1"_s))));
        QVERIFY(c.controller.adoptionFailures().isEmpty());
        QCOMPARE(c.announced.last(), u"Downloading."_s);
    }

    void hubResultsAskFirst()
    {
        ControllerFixture c;
        c.source->asks = ModelSearchConfirmation{u"Download b?"_s, u"…"_s, u"Download Model"_s};
        const ModelSearchResult hub{hubModel(u"a/b"_s)};
        QCOMPARE(test::await(c.controller.adopt(hub)), std::nullopt);
        QCOMPARE(c.source->adoptions, 0);
        QVERIFY(c.controller.pendingConfirmation());
        // Confirming another result adopts it and leaves the question.
        QVERIFY(test::await(c.controller.confirmPendingAdoption(ModelSearchResult{hubModel(u"c/d"_s)})));
        QVERIFY(c.controller.pendingConfirmation());
        QVERIFY(test::await(c.controller.confirmPendingAdoption(hub)));
        QVERIFY(!c.controller.pendingConfirmation());
        QCOMPARE(c.source->adoptions, 2);
    }

    // Presentation and sections.

    void resultPresentation_data()
    {
        QTest::addColumn<ModelSearchResult>("result");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<ModelSearchResultPresentation>("expected");
        const QString preview = u"Runware currently lists this model as a preview, not a runnable endpoint."_s;
        RunwareSearchModel runware = runwareModel(u"alibaba:qwen-image@2.1-pro"_s, u"Qwen"_s);
        runware.architecture = u"qwen"_s;
        runware.category = u""_s;
        QTest::newRow("preview blocked") << ModelSearchResult{runware} << false << QString()
                                         << ModelSearchResultPresentation{u"Search result"_s,
                                                                          preview,
                                                                          true,
                                                                          u"Qwen, Runware search result"_s,
                                                                          u"Search result. "_s + preview.chopped(1)
                                                                              + u". qwen, 1024×1024"_s,
                                                                          preview};
        QTest::newRow("preview listed") << ModelSearchResult{runware} << true << QString()
                                        << ModelSearchResultPresentation{
                                               u"In your models"_s,
                                               preview,
                                               false,
                                               u"Qwen, Runware search result"_s,
                                               u"In your models. "_s + preview.chopped(1) + u". qwen, 1024×1024"_s,
                                               u"Selects it without changing your default model"_s};
        HuggingFaceHubImageModel hub = hubModel(u"o/flux"_s);
        hub.likes = 1;
        hub.downloads = 12345;
        QTest::newRow("hub with failure")
            << ModelSearchResult{hub} << false << u"No room."_s
            << ModelSearchResultPresentation{
                   u"Download"_s,
                   u"From the Hugging Face Hub. Needs a download to this computer before use."_s,
                   false,
                   u"flux, Hugging Face search result"_s,
                   u"Couldn’t add it: No room. Download. From the Hugging Face Hub. Needs a download to this computer "
                   u"before use. dev, 1 like, "_s
                       + QLocale().toString(12345) + u" downloads, License: see model card"_s,
                   u"Asks before downloading it to this computer"_s};
        QTest::newRow("inference listed with failure")
            << ModelSearchResult{InferenceImageSearchModel{u"o/x"_s, 0, 0, u"mit"_s, true}} << true << u"Gone"_s
            << ModelSearchResultPresentation{
                   u"In your models"_s,
                   u"Gated: accept its access terms on huggingface.co before generating."_s,
                   false,
                   u"x, HF Inference search result"_s,
                   u"Couldn’t select it: Gone. In your models. Gated: accept its access terms on huggingface.co before "
                   u"generating. 0 likes, 0 downloads, License: mit"_s,
                   u"Selects it without changing your default model"_s};
    }

    void resultPresentation()
    {
        QFETCH(ModelSearchResult, result);
        QFETCH(bool, listed);
        QFETCH(QString, failure);
        QFETCH(ModelSearchResultPresentation, expected);
        const ModelBrowserSearchResultRow row{result, listed ? std::optional(result.listingID()) : std::nullopt};
        const ModelSearchResultPresentation presentation =
            row.presentation(std::get_if<RunwareSearchModel>(&result.payload)         ? u"Runware"_s
                             : std::get_if<HuggingFaceHubImageModel>(&result.payload) ? u"Hugging Face"_s
                                                                                      : u"HF Inference"_s,
                             failure.isEmpty() ? std::nullopt : std::optional(failure));
        QCOMPARE(presentation.accessibilityValue, expected.accessibilityValue);
        QCOMPARE(presentation, expected);
    }

    void browserOffersAndCancelsASearch();
    void browserAdoptsResults();
    void browserDisablesEveryResultWhileOneIsAdopted();
    void browserAsksBeforeADownload();
    void foundModelsJoinTheListsArrowKeys();

    void sectionsCarryTheSearchRows()
    {
        const QList<ModelSearchTarget> targets{
            {ModelSearchTargetID::runware, u"Runware"_s, u"d"_s, std::nullopt, false, std::nullopt},
            {ModelSearchTargetID::huggingFaceInference, u"HF Inference"_s, u"d"_s, u"Disabled in Settings"_s, false,
             std::nullopt},
            {ModelSearchTargetID::huggingFaceLocal, u"Hugging Face"_s, u"d"_s, u"Install it."_s, true, std::nullopt},
        };
        const QList<ProviderID> order{ProviderID::localKelvo, ProviderID::huggingFace, ProviderID::runware};
        const QList<ModelDescriptor> models{{ModelID(u"runware:a:1@1"_s), u"Listed"_s}};
        const std::map<ModelSearchTargetID, ModelSearchPhase> phases{
            {ModelSearchTargetID::runware,
             ModelSearchPhase::found(u"flux"_s, {runwareResult(u"a:1@1"_s), runwareResult(u"b:2@2"_s)})}};

        // A query no model matches: the runnable and the explaining target show, hidden models still count as listed.
        QList<ModelBrowserSection> sections =
            ModelBrowserSection::build(models, u" zzz "_s, ModelBrowserRoute::all, {}, targets, phases, order);
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0].providerID, ProviderID::localKelvo);
        QCOMPARE(sections[0].searches.first().actionQuery, std::nullopt);
        QCOMPARE(sections[1].providerID, ProviderID::runware);
        QCOMPARE(sections[1].searches.first().actionQuery, u"zzz"_s);
        QCOMPARE(sections[1].searches.first().results.first().listedModelID, ModelID(u"runware:a:1@1"_s));
        QCOMPARE(sections[1].searches.first().results.last().listedModelID, std::nullopt);
        QCOMPARE(ModelBrowserSection::emptyListMessage(sections),
                 u"No models in your list match. A provider search above can look further."_s);

        // Routes and capabilities.
        sections = ModelBrowserSection::build({}, u"x"_s, ModelBrowserRoute::local, {}, targets, phases, order);
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections[0].providerID, ProviderID::localKelvo);
        QVERIFY(ModelBrowserSection::build({}, u"x"_s, ModelBrowserRoute::all,
                                           {ModelCapability::images, ModelCapability::tools}, targets, phases, order)
                    .isEmpty());
        QCOMPARE(ModelBrowserSection::build({}, u"x"_s, ModelBrowserRoute::cloud, {ModelCapability::images}, targets,
                                            phases, order)
                     .size(),
                 1);
        // A blank query shows only the targets that searched, without an action.
        sections = ModelBrowserSection::build({}, u" "_s, ModelBrowserRoute::all, {}, targets, {}, order);
        QVERIFY(sections.isEmpty());
        sections = ModelBrowserSection::build({}, u""_s, ModelBrowserRoute::all, {}, targets, phases, order);
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections[0].searches.first().actionQuery, std::nullopt);
    }
};

void tst_ImageModelSearch::browserOffersAndCancelsASearch()
{
    BrowserFixture b;
    QVERIFY(b.buttons(u"model-search-action"_s).isEmpty());
    b.browser.setSearchText(u" flux "_s);
    // Runware and HF Inference offer the query; the Hub target too, since it can run.
    QList<QPushButton *> actions = b.buttons(u"model-search-action"_s);
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.first()->accessibleName(), u"Search Hugging Face for “flux”"_s);
    QVERIFY(b.browser.findChild<QLabel *>(QString(), Qt::FindChildrenRecursively) != nullptr);
    QPushButton *runware = nullptr;
    for (QPushButton *action : actions)
        if (action->accessibleName() == u"Search Runware for “flux”"_s)
            runware = action;
    QVERIFY(runware);
    runware->click();
    QTRY_COMPARE(b.statusTexts(), QStringList{u"Searching Runware for “flux”…"_s});
    for (QPushButton *action : b.buttons(u"model-search-action"_s))
        if (action->accessibleName().contains(u"Runware"_s))
            QVERIFY(!action->isEnabled());
    QCOMPARE(b.buttons(u"model-search-cancel"_s).size(), 1);
    b.buttons(u"model-search-cancel"_s).first()->click();
    QTRY_COMPARE(b.statusTexts(), QStringList{u"Search for “flux” cancelled."_s});
    QCOMPARE(b.buttons(u"model-search-again"_s).size(), 1);

    // Closing the browser cancels a running search.
    b.browser.searchController()->search(ModelSearchTargetID::huggingFaceInference, u"flux"_s);
    b.browser.hide();
    QCOMPARE(b.browser.searchController()->phase(ModelSearchTargetID::huggingFaceInference),
             ModelSearchPhase::cancelled(u"flux"_s));
    QVERIFY(b.browser.searchController()->runningTargets().isEmpty());
    // The stopped searches end; their results change nothing.
    b.source->release(u"flux"_s);
    QTRY_COMPARE(b.source->pendingSearches, 0);
    QCOMPARE(b.browser.searchController()->phase(ModelSearchTargetID::runware), ModelSearchPhase::cancelled(u"flux"_s));
}

void tst_ImageModelSearch::browserAdoptsResults()
{
    BrowserFixture b({{ModelID(u"runware:listed:1@1"_s), u"Listed"_s}});
    b.searchAndRelease(u"flux"_s, {runwareResult(u"alibaba:qwen-image@2.1-pro"_s), runwareResult(u"new:2@2"_s),
                                   runwareResult(u"listed:1@1"_s)});
    QList<ModelSearchResultRow *> rows = b.results();
    QCOMPARE(rows.size(), 3);
    QVERIFY(!rows[0]->isEnabled());
    QCOMPARE(rows[0]->presentation().isBlocked, true);
    QCOMPARE(rows[1]->markSymbol(), u"plus.circle"_s);
    QCOMPARE(rows[2]->presentation().badge, u"In your models"_s);

    // A failed adoption leaves the browser open and shows the failure under the result.
    b.source->outcome = ModelSearchAdoptionOutcome::failed(u"No room."_s);
    rows[1]->click();
    QTRY_COMPARE(b.browser.findChildren<QLabel *>(u"model-search-result-failure-text"_s).size(), 1);
    QCOMPARE(b.adoptedCalls, 0);
    // A selected one closes it.
    b.source->outcome = ModelSearchAdoptionOutcome::selected(ModelID(u"runware:new:2@2"_s));
    b.results()[1]->click();
    QTRY_COMPARE(b.adoptedCalls, 1);
    QTRY_VERIFY(b.browser.findChildren<QLabel *>(u"model-search-result-failure-text"_s).isEmpty());
}

void tst_ImageModelSearch::browserDisablesEveryResultWhileOneIsAdopted()
{
    BrowserFixture b;
    b.searchAndRelease(u"flux"_s, {runwareResult(u"a:1@1"_s), runwareResult(u"b:2@2"_s)});
    b.source->adoptionGate = std::make_shared<QueryGate>();
    b.results().first()->click();
    QTRY_VERIFY(b.browser.searchController()->adoptingResultID());
    const auto enabledRows = [&b] {
        const QList<ModelSearchResultRow *> rows = b.results();
        return std::count_if(rows.begin(), rows.end(), [](ModelSearchResultRow *row) { return row->isEnabled(); });
    };
    QTRY_COMPARE(enabledRows(), 0);
    QCOMPARE(b.results().first()->findChildren<QWidget *>(u"model-search-result-progress"_s).size(), 1);
    QCOMPARE(b.results().last()->findChildren<QWidget *>(u"model-search-result-progress"_s).size(), 0);
    Q_EMIT b.source->adoptionGate->opened();
    QTRY_COMPARE(b.adoptedCalls, 1);
    QTRY_COMPARE(enabledRows(), 2);
}

void tst_ImageModelSearch::browserAsksBeforeADownload()
{
    BrowserFixture b;
    b.source->asks = ModelSearchConfirmation{u"Download flux?"_s, u"Downloads o/flux."_s, u"Download Model"_s};
    b.source->answers[u"flux"_s] = {ModelSearchResult{hubModel(u"o/flux"_s)}};
    b.browser.searchController()->search(ModelSearchTargetID::huggingFaceLocal, u"flux"_s);
    QTRY_COMPARE(b.source->pendingSearches, 1);
    b.source->release(u"flux"_s);
    QTRY_COMPARE(b.results().size(), 1);
    QCOMPARE(b.results().first()->markSymbol(), u"arrow.down.circle"_s);
    b.results().first()->click();
    QTRY_VERIFY(b.browser.confirmationSheet() && b.browser.confirmationSheet()->isVisible());
    QCOMPARE(b.source->adoptions, 0);
    QCOMPARE(b.browser.findChild<QPushButton *>(u"model-search-confirmation-confirm"_s)->text(), u"Download Model"_s);
    // Cancel clears the question; asking again and confirming adopts and closes.
    b.browser.findChild<QPushButton *>(u"model-search-confirmation-cancel"_s)->click();
    QVERIFY(!b.browser.searchController()->pendingConfirmation());
    QVERIFY(!b.browser.confirmationSheet()->isVisible());
    b.results().first()->click();
    QTRY_VERIFY(b.browser.confirmationSheet()->isVisible());
    b.source->outcome = ModelSearchAdoptionOutcome::downloading(u"Downloading flux."_s);
    b.browser.findChild<QPushButton *>(u"model-search-confirmation-confirm"_s)->click();
    QTRY_COMPARE(b.adoptedCalls, 1);
    QCOMPARE(b.source->adoptions, 1);
    QCOMPARE(b.announced.last(), u"Downloading flux."_s);
}

// Found models are rows of the one list: a single Tab stop, Down moves from the listed model to
// the first found one, and Return adopts it.
void tst_ImageModelSearch::foundModelsJoinTheListsArrowKeys()
{
    BrowserFixture b({{ModelID(u"runware:listed:1@1"_s), u"Listed"_s}});
    QVERIFY(QTest::qWaitForWindowExposed(&b.browser));
    b.searchAndRelease(u"flux"_s, {runwareResult(u"new:2@2"_s), runwareResult(u"new:3@3"_s)});
    const QList<ModelSearchResultRow *> rows = b.results();
    for (ModelSearchResultRow *row : rows)
        QCOMPARE(row->focusPolicy(), Qt::ClickFocus);
    auto *listed = b.browser.findChild<ModelBrowserRow *>();
    QVERIFY(listed);
    listed->setFocus();
    QTRY_VERIFY(listed->hasFocus());
    QTest::keyClick(listed, Qt::Key_Down);
    QTRY_VERIFY(rows[0]->hasFocus());
    QCOMPARE(rows[0]->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(listed->focusPolicy(), Qt::ClickFocus);
    QTest::keyClick(rows[0], Qt::Key_End);
    QTRY_VERIFY(rows[1]->hasFocus());

    b.source->outcome = ModelSearchAdoptionOutcome::selected(ModelID(u"runware:new:3@3"_s));
    QTest::keyClick(rows[1], Qt::Key_Return);
    QTRY_COMPARE(b.adoptedCalls, 1);
}

QTEST_MAIN(tst_ImageModelSearch)
#include "tst_ImageModelSearch.moc"
