// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "HuggingFaceHubSearchError.h"
#include "HuggingFaceInferenceModelSearchClient.h"
#include "ProviderStandIn.h"
#include "ProviderStreams.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray entry(const QByteArray &id, const QByteArray &extra = {},
                 const QByteArray &mapping = "[{\"provider\":\"hf-inference\",\"status\":\"live\"}]")
{
    return "{\"id\":\"" + id + "\",\"pipeline_tag\":\"text-to-image\",\"inferenceProviderMapping\":" + mapping + extra
           + "}";
}

QByteArray listing(const QList<QByteArray> &entries)
{
    return "[" + entries.join(',') + "]";
}

HuggingFaceInferenceModelSearchClient clientFor(const LoopbackServer &server)
{
    return HuggingFaceInferenceModelSearchClient({ProviderStandIn::transport(), server.origin()});
}

} // namespace

class tst_HuggingFaceInferenceSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queryItemsInOrder()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        const QUrl url = clientFor(server).makeRequest(u"  flux & co+ "_s);
        QCOMPARE(url.path(), u"/api/models"_s);
        QCOMPARE(url.query(QUrl::FullyEncoded),
                 u"inference_provider=hf-inference&pipeline_tag=text-to-image&sort=downloads&direction=-1&limit=25&"
                 "expand%5B%5D=pipeline_tag&expand%5B%5D=downloads&expand%5B%5D=likes&expand%5B%5D=tags&"
                 "expand%5B%5D=gated&expand%5B%5D=private&expand%5B%5D=inferenceProviderMapping&"
                 "search=flux%20%26%20co%2B"_s);
        QVERIFY(!clientFor(server).makeRequest(u"   "_s).query().contains(u"search"_s));
        QVERIFY(clientFor(server).makeRequest(QString(100, u'a')).isValid());
        try {
            clientFor(server).makeRequest(QString(101, u'a'));
            QFAIL("sent");
        } catch (const HuggingFaceHubSearchError &error) {
            QCOMPARE(error.errorCase(), HuggingFaceHubSearchError::Case::queryTooLong);
        }
    }

    // Over TLS, anonymous: no key is sent; the qualifying models come back in the Hub's order.
    void searchesAgainstTheStandIn()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        server.on("GET", u"/api/models"_s,
                  LoopbackReply::json(200, listing({entry("a/one", ",\"downloads\":7,\"likes\":-2,\"gated\":\"auto\","
                                                                   "\"tags\":[\"x\",\"License:Apache-2.0\"]"),
                                                    entry("b/two", ",\"private\":true")})));
        const auto outcome = waitForOutcome(clientFor(server).search(u"flux"_s));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->size(), 1);
        const HuggingFaceInferenceImageModel &model = outcome.value->first();
        QCOMPARE(model.repositoryID, u"a/one"_s);
        QCOMPARE(model.downloads, 7);
        QCOMPARE(model.likes, 0);
        QCOMPARE(model.license, std::optional<QString>(u"Apache-2.0"_s));
        QVERIFY(model.isGated);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(!server.requests().first().hasHeader("Authorization"));
    }

    void whichResultsQualify_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("ids"); // {"!"}: malformedResponse
        const QByteArray live = "[{\"provider\":\"hf-inference\",\"status\":\"live\",\"task\":\"text-to-image\"}]";
        QTest::newRow("mapping without task") << listing({entry("a/b")}) << QStringList{u"a/b"_s};
        QTest::newRow("staging") << listing(
            {entry("a/b", {}, "[{\"provider\":\"hf-inference\",\"status\":\"staging\"}]")})
                                 << QStringList{};
        QTest::newRow("another provider")
            << listing({entry("a/b", {}, "[{\"provider\":\"fal-ai\",\"status\":\"live\"}]")}) << QStringList{};
        QTest::newRow("object form named by member")
            << listing({entry("a/b", {}, "{\"hf-inference\":{\"status\":\"live\",\"task\":\"text-to-image\"}}")})
            << QStringList{u"a/b"_s};
        QTest::newRow("bad array falls back to nothing")
            << listing({entry("a/b", {}, "[{\"provider\":5,\"status\":\"live\"}]")}) << QStringList{};
        QTest::newRow("another pipeline") << listing({"{\"id\":\"a/b\",\"pipeline_tag\":\"text-to-video\","
                                                      "\"inferenceProviderMapping\":"
                                                      + live + "}"})
                                          << QStringList{};
        QTest::newRow("no pipeline") << listing({"{\"id\":\"a/b\",\"inferenceProviderMapping\":" + live + "}"})
                                     << QStringList{};
        QTest::newRow("invalid repository id") << listing({entry("a/b/c")}) << QStringList{};
        QTest::newRow("wrong types count as absent")
            << listing({entry("a/b", ",\"downloads\":\"many\",\"private\":\"yes\",\"gated\":3,\"tags\":\"x\"")})
            << QStringList{u"a/b"_s};
        QTest::newRow("an entry without id fails the search")
            << listing({entry("a/b"), "{\"pipeline_tag\":\"text-to-image\"}"}) << QStringList{u"!"_s};
        QTest::newRow("not a list") << QByteArray("{\"models\":[]}") << QStringList{u"!"_s};
        QList<QByteArray> thirty;
        QStringList first25;
        for (int i = 0; i < 30; ++i) {
            thirty.append(entry("o/m" + QByteArray::number(i)));
            if (i < 25)
                first25.append(u"o/m"_s + QString::number(i));
        }
        QTest::newRow("thirty give the first 25") << listing(thirty) << first25;
    }

    void whichResultsQualify()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, ids);
        if (ids == QStringList{u"!"_s}) {
            try {
                HuggingFaceInferenceModelSearchClient::liveModels(body);
                QFAIL("read");
            } catch (const HuggingFaceHubSearchError &error) {
                QCOMPARE(error.errorCase(), HuggingFaceHubSearchError::Case::malformedResponse);
            }
            return;
        }
        QStringList found;
        for (const HuggingFaceInferenceImageModel &model : HuggingFaceInferenceModelSearchClient::liveModels(body))
            found.append(model.repositoryID);
        QCOMPARE(found, ids);
    }
};

QTEST_GUILESS_MAIN(tst_HuggingFaceInferenceSearch)
#include "tst_HuggingFaceInferenceSearch.moc"
