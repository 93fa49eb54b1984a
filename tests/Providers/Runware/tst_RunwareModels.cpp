#include "AwaitTask.h"
#include "CuratedModelCatalog.h"
#include "ProviderError.h"
#include "RunwareModelSearch.h"
#include "RunwareTestSupport.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Sets just the id and the name, so the sizes, guidance, steps and texts stay at their defaults. A
// test then changes the one field it is about, and a rejection can be traced to that field.
RunwareSearchModel record(const QString &air, const QString &name = u"Model"_s)
{
    RunwareSearchModel model;
    model.air = air;
    model.name = name;
    return model;
}

QStringList airs(const QList<RunwareSearchModel> &models)
{
    QStringList list;
    for (const RunwareSearchModel &model : models)
        list.append(model.air);
    return list;
}

// One entry of a search reply as JSON. The extra members go in after the id and replace an equal
// key, so an "air" in extra would win over the first argument.
QJsonObject result(const QString &air, const QJsonObject &extra = {})
{
    QJsonObject object{{u"air"_s, air}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

RunwareModelSearchClient client(RunwareServiceStandIn &runware, QUuid task = QUuid::createUuid())
{
    return RunwareModelSearchClient({standInTransport(), [task] { return task; }, runware.origin()});
}

} // namespace

class tst_RunwareModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two flags differ in one row: with a leading space the id still counts as valid, but a
    // record carrying it is not acceptable. A space inside the id fails both checks.
    void airValidity_data()
    {
        QTest::addColumn<QString>("air");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("plain") << u"runware:100@1"_s << true << true;
        QTest::newRow("leading space") << u" runware:100@1"_s << true << false;
        QTest::newRow("two characters") << u"a:"_s << false << false;
        QTest::newRow("no colon") << u"runware100"_s << false << false;
        QTest::newRow("inner space") << u"runware:1 0"_s << false << false;
        QTest::newRow("all allowed punctuation") << u"civitai:a/b_c-d.e@1"_s << true << true;
        QTest::newRow("other punctuation") << u"civitai:a+b"_s << false << false;
        QTest::newRow("letters of any script") << u"ärger:模型@1"_s << true << true;
        // Two characters of prefix and 178 letters make 180, the longest id accepted here. One
        // letter more, 181, is refused.
        QTest::newRow("180 characters") << u"a:"_s + QString(178, u'b') << true << true;
        QTest::newRow("181 characters") << u"a:"_s + QString(179, u'b') << false << false;
    }
    void airValidity()
    {
        QFETCH(QString, air);
        QFETCH(bool, valid);
        QFETCH(bool, acceptable);
        QCOMPARE(isValidRunwareAIR(air), valid);
        QCOMPARE(isAcceptableRunwareSearchModel(record(air)), acceptable);
    }

    // The value is a pixel count for the width and height rows and a number of characters for the
    // text rows. The text limits leave room for the ellipsis that the search adds when it cuts: a
    // name cut to 200 characters becomes 201 long and must still pass, while 202 fails.
    void recordLimits_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("width 8192") << u"width"_s << qint64(8192) << true;
        QTest::newRow("width 8193") << u"width"_s << qint64(8193) << false;
        QTest::newRow("width 0") << u"width"_s << qint64(0) << false;
        QTest::newRow("height 0") << u"height"_s << qint64(0) << false;
        QTest::newRow("name 201") << u"name"_s << qint64(201) << true;
        QTest::newRow("name 202") << u"name"_s << qint64(202) << false;
        QTest::newRow("version 82") << u"version"_s << qint64(82) << false;
        QTest::newRow("description 501") << u"description"_s << qint64(501) << true;
        QTest::newRow("description 502") << u"description"_s << qint64(502) << false;
    }
    void recordLimits()
    {
        QFETCH(QString, field);
        QFETCH(qint64, value);
        QFETCH(bool, acceptable);
        RunwareSearchModel model = record(u"runware:1@1"_s);
        if (field == u"width")
            model.defaultWidth = value;
        if (field == u"height")
            model.defaultHeight = value;
        // Characters, not UTF-16 units: each flag is one.
        const QString text = QString(u"🇫🇷"_s).repeated(value);
        if (field == u"name")
            model.name = text;
        if (field == u"version")
            model.version = text;
        if (field == u"description")
            model.shortDescription = text;
        QCOMPARE(isAcceptableRunwareSearchModel(model), acceptable);
    }

    // Follows what a record turns into when its metadata is blank, zero or missing, and when its
    // vendor or model family overrides that metadata.
    void descriptors()
    {
        // The name holds blanks alone, so the display name falls back to the AIR id.
        RunwareSearchModel plain = record(u"runware:9@1"_s, u"  "_s);
        plain.defaultWidth = 0;
        plain.defaultHeight = 768;
        // Zero guidance means that the model takes no guidance setting, whereas a single step is
        // enough for the steps option to be offered.
        plain.defaultCFG = 0;
        plain.defaultSteps = 1;
        const ModelDescriptor descriptor = plain.descriptor();
        // The descriptor id is the provider's prefix followed by the whole AIR id. An AIR id that
        // itself starts with "runware:" therefore shows the word twice.
        QCOMPARE(descriptor.id.rawValue(), u"runware:runware:9@1"_s);
        QCOMPARE(descriptor.displayName, u"runware:9@1"_s);
        // A width of 0 is raised to 1 while the height is kept, giving 1x768. The record check
        // would refuse such a width, but the descriptor still has to produce a usable size.
        QCOMPARE(descriptor.imageOptions->supportedSizes, QStringList{u"1x768"_s});
        QVERIFY(!descriptor.imageOptions->supportsGuidance);
        QVERIFY(descriptor.imageOptions->supportsSteps);
        QVERIFY(!descriptor.imageOptions->supportsReferenceImages);
        QCOMPARE(descriptor.imageOptions->maximumImageCount, 4);
        QCOMPARE(descriptor.provenance, CatalogProvenance::live);
        QCOMPARE(descriptor.capabilityStatus(ModelCapability::images).support, CapabilitySupport::supported);
        // Chat is looked up as well, because the descriptor carries a status for capabilities
        // other than images too, with the live metadata named as the source.
        QCOMPARE(descriptor.capabilityStatus(ModelCapability::chat).evidenceSource,
                 CapabilityEvidenceSource::liveMetadata);
        QCOMPARE(descriptor.capabilityStatuses.size(), 7);

        // Without default sizes both texts fall back to 1024 by 1024. The option value uses the
        // letter x, the label the multiplication sign, so the two strings can't be swapped.
        const RunwareSearchModel bare = record(u"runware:9@2"_s);
        QCOMPARE(bare.descriptor().imageOptions->supportedSizes, QStringList{u"1024x1024"_s});
        QCOMPARE(bare.defaultSizeLabel(), u"1024×1024"_s);

        // Guidance 7 and 30 steps would normally enable both options, as one step did above. For
        // this vendor's ids they stay off whatever the metadata says.
        RunwareSearchModel vendor = record(u"bytedance:9@1"_s);
        vendor.defaultCFG = 7;
        vendor.defaultSteps = 30;
        QVERIFY(!vendor.descriptor().imageOptions->supportsGuidance);
        QVERIFY(!vendor.descriptor().imageOptions->supportsSteps);

        // The id gives no hint of the family here, so the architecture alone has to select the
        // four sizes and reference images, in mixed case. The record checked last has no
        // architecture and is recognised by its id, again regardless of case.
        RunwareSearchModel qwen = record(u"civitai:3@1"_s);
        qwen.architecture = u"QWEN_IMAGE_edit"_s;
        const QStringList qwenSizes{u"1024x1024"_s, u"1536x1024"_s, u"1024x1536"_s, u"2048x2048"_s};
        QCOMPARE(qwen.descriptor().imageOptions->supportedSizes, qwenSizes);
        QVERIFY(qwen.descriptor().imageOptions->supportsReferenceImages);
        QCOMPARE(record(u"Alibaba:Qwen-Image@1"_s).descriptor().imageOptions->supportedSizes, qwenSizes);
    }

    // Newest first, at most 40, one record per exact AIR id; the preview model is stored but
    // never offered; a stored value that cannot be read counts as empty until the next adoption.
    void storeKeepsFortyNewestFirst()
    {
        auto defaults = UserDefaults::temporary();
        QList<RunwareSearchModel> stored;
        // The 45 records are written straight to the defaults, past add(), so the limit has to be
        // applied when reading. Numbers 0 to 39 remain and 40 to 44 are dropped from the old end.
        for (int n = 0; n < 45; ++n)
            stored.append(record(u"runware:"_s + QString::number(n) + u"@1"_s));
        defaults->setData(RunwareDiscoveredModelStore::defaultsKey, json::encode(stored));
        RunwareDiscoveredModelStore store(*defaults);
        QCOMPARE(store.models().size(), 40);
        QCOMPARE(store.models().last().air, u"runware:39@1"_s);

        // The list is full, so the new record at the front pushes out number 39 and leaves 38 as
        // the last.
        const QList<RunwareSearchModel> afterAdd = store.add(record(u"runware:new@1"_s));
        QCOMPARE(afterAdd.size(), 40);
        QCOMPARE(afterAdd.first().air, u"runware:new@1"_s);
        QCOMPARE(afterAdd.last().air, u"runware:38@1"_s);

        // Adding a known id moves it to the front with the new record's data, and the old entry
        // goes away. The new name shows that the record was replaced and not just moved.
        const QList<RunwareSearchModel> moved = store.add(record(u"runware:5@1"_s, u"Renamed"_s));
        QCOMPARE(moved.first().name, u"Renamed"_s);
        QCOMPARE(airs(moved).count(u"runware:5@1"_s), 1);
        // Ids are compared with case, so this is a separate record from runware:5@1 and both stay
        // in the list.
        QCOMPARE(store.add(record(u"RUNWARE:5@1"_s)).size(), 40);
        QCOMPARE(airs(store.models()).mid(0, 3), (QStringList{u"RUNWARE:5@1"_s, u"runware:5@1"_s, u"runware:new@1"_s}));

        // The leading space makes the record unacceptable. add() then returns the list as it was,
        // without an error the caller could notice.
        const QList<RunwareSearchModel> before = store.models();
        QCOMPARE(store.add(record(u" runware:x@1"_s)), before);

        // This is the preview model. It takes the first of the 40 places in the store, but
        // descriptors() leaves it out, so 39 are offered and the first of them is the record added
        // before it.
        store.add(record(u"alibaba:qwen-image@2.1-PRO"_s));
        QCOMPARE(store.models().first().air, u"alibaba:qwen-image@2.1-PRO"_s);
        QCOMPARE(store.descriptors().first().id.rawValue(), u"runware:RUNWARE:5@1"_s);
        QCOMPARE(store.descriptors().size(), 39);

        // Reading must not clean up the bytes it can't parse; they are still there afterwards. The
        // next add() starts from an empty list and overwrites them.
        defaults->setData(RunwareDiscoveredModelStore::defaultsKey, "not json");
        QVERIFY(store.models().isEmpty());
        QCOMPARE(defaults->dataForKey(RunwareDiscoveredModelStore::defaultsKey), QByteArray("not json"));
        QCOMPARE(airs(store.add(record(u"runware:1@1"_s))), QStringList{u"runware:1@1"_s});

        // Records that are no longer acceptable are skipped, the rest kept.
        defaults->setData(RunwareDiscoveredModelStore::defaultsKey,
                          R"([{"air":"runware:1@1","name":"A","isPrivate":false,"defaultWidth":9000},)"
                          R"({"air":"runware:2@1","name":"B","isPrivate":true,"defaultCFG":3.5}])");
        // The first record is over the width limit of 8192 with its 9000 and is dropped. The
        // second has to survive with its fractional guidance and its private flag intact.
        QCOMPARE(airs(store.models()), QStringList{u"runware:2@1"_s});
        QCOMPARE(store.models().first().defaultCFG, 3.5);
        QVERIFY(store.models().first().isPrivate);
    }

    // Three adopted models add a single entry: runware:100@1 is already curated, and runware:7@1
    // comes twice. The curated part keeps its order and content, and adopted models follow it.
    void mergePrefersCurated()
    {
        const QList<ModelDescriptor> curated = curatedModels(ProviderID::runware);
        const QList<ModelDescriptor> adopted{record(u"runware:100@1"_s).descriptor(),
                                             record(u"runware:7@1"_s).descriptor(),
                                             record(u"runware:7@1"_s, u"Again"_s).descriptor()};
        const QList<ModelDescriptor> merged = mergeRunwareModels(curated, adopted);
        QCOMPARE(merged.size(), curated.size() + 1);
        QCOMPARE(merged.mid(0, curated.size()), curated);
        QCOMPARE(merged.last().id.rawValue(), u"runware:runware:7@1"_s);
    }

    // The outcome is either the name of the expected error case or, for a search that goes
    // through, the exact text the server should receive.
    void queryLimits_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("outcome");
        // The raw query has 104 characters, so it passes only if the blanks are trimmed before the
        // length is checked.
        QTest::newRow("100 characters, trimmed") << u"\n "_s + QString(100, u'q') + u" \t"_s << QString(100, u'q');
        QTest::newRow("101 characters") << QString(101, u'q') << u"queryTooLong"_s;
        QTest::newRow("only blanks") << u" \n "_s << u"emptyQuery"_s;
    }
    void queryLimits()
    {
        QFETCH(QString, query);
        QFETCH(QString, outcome);
        RunwareServiceStandIn runware;
        RunwareModelSearchClient searcher = client(runware);
        // Holds no value when the search goes through, which is how the last branch and the
        // request count below tell success from refusal.
        const auto error = failureOf<RunwareModelSearchError>(
            [&] { test::await(searcher.search(query, QString::fromLatin1(RunwareServiceStandIn::key))); });
        if (outcome == u"queryTooLong") {
            QCOMPARE(error, RunwareModelSearchError(RunwareModelSearchError::Case::queryTooLong));
            QCOMPARE(error->message(), u"Keep the Runware search under 100 characters."_s);
        } else if (outcome == u"emptyQuery") {
            QCOMPARE(error, RunwareModelSearchError(RunwareModelSearchError::Case::emptyQuery));
        } else {
            QVERIFY(!error);
            QCOMPARE(runware.lastTask().value(u"search"_s).toString(), outcome);
        }
        // A refused query must not reach the server, and an accepted one must be sent exactly
        // once.
        QCOMPARE(runware.searches(), error ? 0 : 1);
    }

    // A key of blanks counts as missing. The server's total of requests is checked here, so
    // nothing at all may have gone out.
    void blankKeyIsRefusedBeforeSending()
    {
        RunwareServiceStandIn runware;
        RunwareModelSearchClient searcher = client(runware);
        const auto error =
            failureOf<RunwareModelSearchError>([&] { test::await(searcher.search(u"flux"_s, u" \n"_s)); });
        QCOMPARE(error, RunwareModelSearchError(RunwareModelSearchError::Case::missingCredential));
        QCOMPARE(runware.server.requestCount(), 0);
    }

    // The search is one modelSearch task; its results are read with cut texts, the first 25
    // valid ones kept.
    void searchReadsTheResults()
    {
        RunwareServiceStandIn runware;
        // This entry comes first and is invalid. It must neither fail the whole search nor use up
        // one of the 25 places.
        runware.searchResults.append(result(u"not an air"_s));
        runware.searchResults.append(result(u"runware:1@1"_s, {{u"name"_s, u"  "_s + QString(250, u'n') + u" "_s},
                                                               {u"category"_s, QString(81, u'c')},
                                                               {u"architecture"_s, 7},
                                                               {u"defaultWidth"_s, 1024},
                                                               {u"defaultHeight"_s, 1.5},
                                                               {u"defaultCFG"_s, 4},
                                                               {u"private"_s, true},
                                                               {u"shortDescription"_s, QString(500, u'd')}}));
        // Together with runware:1@1 these make 39 valid results behind the invalid one. Taking the
        // first 25 valid ones ends at runware:25@1; cutting the list before dropping the invalid
        // entry would end at 24.
        for (int n = 2; n < 40; ++n)
            runware.searchResults.append(result(u"runware:"_s + QString::number(n) + u"@1"_s));
        const QUuid task = QUuid::createUuid();
        RunwareModelSearchClient searcher = client(runware, task);
        const QList<RunwareSearchModel> models =
            test::await(searcher.search(u"flux"_s, u" "_s + QString::fromLatin1(RunwareServiceStandIn::key)));
        QCOMPARE(models.size(), 25);
        const RunwareSearchModel &first = models.first();
        // The blanks are trimmed first, then the 250 letters are cut to 200 and an ellipsis is
        // added. The resulting 201 characters are just what the record check still accepts.
        QCOMPARE(first.name, QString(200, u'n') + u"…"_s);
        QCOMPARE(first.category, QString(80, u'c') + u"…"_s);
        // A member of the wrong type counts as absent and doesn't cost the record. The same goes
        // for the height below, where 1.5 is no whole number.
        QVERIFY(!first.architecture);
        QCOMPARE(first.defaultWidth, 1024);
        QVERIFY(!first.defaultHeight);
        QCOMPARE(first.defaultCFG, 4.0);
        QVERIFY(first.isPrivate);
        // Exactly 500 characters fit, so nothing is cut and no ellipsis is added.
        QCOMPARE(first.shortDescription, QString(500, u'd'));
        QVERIFY(isAcceptableRunwareSearchModel(first));
        // A result without a name gets its AIR id as the name.
        QCOMPARE(models.at(1).name, u"runware:2@1"_s);
        QCOMPARE(models.last().air, u"runware:25@1"_s);

        const QJsonObject sent = runware.lastTask();
        // The id is sent without braces and in lower case, the form the reply is later matched
        // against.
        QCOMPARE(sent.value(u"taskUUID"_s).toString(), task.toString(QUuid::WithoutBraces).toLower());
        QCOMPARE(sent.value(u"category"_s).toString(), u"checkpoint"_s);
        QCOMPARE(sent.value(u"limit"_s).toInt(), 25);
        QCOMPARE(runware.lastRequest().header("Accept"), QByteArray("application/json"));
    }

    // The outcome is the list of ids found, or "malformed", or "error:" followed by the provider's
    // text. The task id has to be the same as in replyEntrySelection(), or the row that matches by
    // id would test nothing.
    void replyEntrySelection_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QUuid task(u"11111111-2222-4333-8444-555555555555"_s);
        const auto data = [](const QJsonArray &entries) {
            return QJsonDocument(QJsonObject{{u"data"_s, entries}}).toJson(QJsonDocument::Compact);
        };
        // This entry has no task id and comes first, so picking by position would find a:first.
        // The second entry names the task in upper case, which must still match.
        const QJsonObject first{{u"taskType"_s, u"other"_s}, {u"results"_s, QJsonArray{result(u"a:first"_s)}}};
        const QJsonObject second{{u"taskUUID"_s, task.toString(QUuid::WithoutBraces).toUpper()},
                                 {u"results"_s, QJsonArray{result(u"a:second"_s)}}};
        QTest::newRow("the entry naming the task") << data({first, second}) << u"a:second"_s;
        // A single entry is used even though it doesn't name the task.
        QTest::newRow("the only entry") << data({first}) << u"a:first"_s;
        // No results is a valid answer and gives an empty list, unlike a results member that isn't
        // an array.
        QTest::newRow("empty results") << data({QJsonObject{{u"results"_s, QJsonArray{}}}}) << QString();
        QTest::newRow("results not an array") << data({QJsonObject{{u"results"_s, 1}}}) << u"malformed"_s;
        QTest::newRow("no data") << QByteArray(R"({"data":[]})") << u"malformed"_s;
        QTest::newRow("not an object") << QByteArray("[1]") << u"malformed"_s;
        // The provider's message may repeat the key. The key handed to parseResponse(), rw-k, has
        // to be replaced before the text gets into the error.
        QTest::newRow("an error, key redacted")
            << QByteArray(R"({"errors":[{"message":"bad key rw-k"}],"data":[]})") << u"error:bad key <redacted>"_s;
        QTest::newRow("an error without message")
            << QByteArray(R"({"errors":[{}]})") << u"error:Runware model search failed"_s;
        QTest::newRow("empty errors are ignored")
            << QByteArray(R"({"errors":[],"data":[{"results":[{"air":"a:b"}]}]})") << u"a:b"_s;
    }
    void replyEntrySelection()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        const QUuid task(u"11111111-2222-4333-8444-555555555555"_s);
        QString seen;
        try {
            // Parsing needs no server and no client object, just the body, the task id and the key
            // to redact.
            seen = airs(RunwareModelSearchClient::parseResponse(body, task, u"rw-k"_s)).join(u',');
        } catch (const RunwareModelSearchError &error) {
            // Other cases of the same error type must not pass as "malformed", so the case is
            // checked before the outcome is set.
            QCOMPARE(error.errorCase(), RunwareModelSearchError::Case::malformedResponse);
            seen = u"malformed"_s;
        } catch (const ProviderError &error) {
            QCOMPARE(error.errorCase(), ProviderError::Case::providerMessage);
            seen = u"error:"_s + error.providerText()->description();
        }
        QCOMPARE(seen, outcome);
    }

    // Discovery runs one search with the stored key and lists curated and adopted models; a
    // failing search or a missing key fails it; the fallback needs no network.
    void catalogueDiscovery()
    {
        RunwareServiceStandIn runware;
        auto defaults = UserDefaults::temporary();
        auto store = std::make_shared<RunwareDiscoveredModelStore>(*defaults);
        // An adopted model that isn't curated, which accounts for the one extra entry in the
        // discovered list below.
        store->add(record(u"runware:7@1"_s));
        auto searcher = std::make_shared<RunwareModelSearchClient>(client(runware));
        const QList<ModelDescriptor> curated = curatedModels(ProviderID::runware);

        RunwareCatalogAdapter adapter(storedKey(QString::fromLatin1(RunwareServiceStandIn::key)), searcher, store);
        const QList<ModelDescriptor> models = test::await(adapter.discoverModels({}));
        QCOMPARE(models.size(), curated.size() + 1);
        // Discovery uses a fixed search term to try the key. The result that matters is whether
        // the search succeeds; the models listed come from the curated and adopted lists.
        QCOMPARE(runware.lastTask().value(u"search"_s).toString(), u"flux"_s);
        // The fallback holds the adopted models too. Curated entries come first and are marked as
        // fallback, while adopted ones at the end keep their live provenance.
        const QList<ModelDescriptor> fallback = adapter.fallbackModels();
        QCOMPARE(fallback.first().provenance, CatalogProvenance::fallback);
        QCOMPARE(fallback.last().provenance, CatalogProvenance::live);

        RunwareCatalogAdapter wrongKey(storedKey(u"wrong"_s), searcher, store);
        // Any exception will do here: what counts is that a rejected key fails discovery instead
        // of quietly giving the curated list.
        bool refused = false;
        try {
            test::await(wrongKey.discoverModels({}));
        } catch (...) {
            refused = true;
        }
        QVERIFY(refused);
        RunwareCatalogAdapter noKey(storedKey(std::nullopt), searcher, store);
        const auto missing = failureOf<ProviderError>([&] { test::await(noKey.discoverModels({})); });
        QCOMPARE(missing, ProviderError::authentication(ProviderID::runware));
        // Still the one search of the first adapter: neither the wrong key nor the missing one has
        // added to the count.
        QCOMPARE(runware.searches(), 1);
    }
};

// Runs the private slots in the order they are declared and pairs each test with its _data
// function by name. The class is declared in a .cpp file, so the moc output has to be included
// after it.
QTEST_MAIN(tst_RunwareModels)
#include "tst_RunwareModels.moc"
