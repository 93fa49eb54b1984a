#include "AwaitTask.h"
#include "JsonCodingError.h"
#include "LoopbackServer.h"
#include "ProviderError.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransportError.h"
#include "MediaRemoteTaskError.h"
#include "RunwareVideoAdapter.h"
#include "VideoError.h"
#include "VideoFixtures.h"
#include "TestPaths.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QUuid taskID(u"7C1F3E2A-9B4D-4E8F-A6B1-0D2C3E4F5A6B"_s);
const QString taskText = u"7c1f3e2a-9b4d-4e8f-a6b1-0d2c3e4f5a6b"_s;
const QUrl apiOrigin(u"https://tasks.test.invalid"_s);

// Answers every buffered request with its script and records what it was given, as the real
// transport would see it; a thrown script stands for a refusal of the transport.
class ScriptedTransport final : public ProviderTransport {
public:
    struct Call {
        ProviderRequest request;
        ResponsePolicy policy;
    };
    std::function<ProviderDataResponse(const ProviderRequest &)> script;
    QList<Call> calls;

    QCoro::Task<ProviderDataResponse> data(ProviderRequest request, ResponsePolicy policy,
                                           CancellationToken cancellation) override
    {
        cancellation.throwIfCancelled();
        calls.append({request, policy});
        co_return script(request);
    }
    AsyncStream<QByteArray> stream(ProviderRequest, StreamPolicy, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<QByteArray>::make();
        continuation.fail(std::make_exception_ptr(ProviderTransportError::invalidResponse()));
        return std::move(stream);
    }
};

ProviderDataResponse reply(QByteArray body, QByteArray contentType = "application/json")
{
    ProviderDataResponse response;
    response.body = std::move(body);
    response.response.statusCode = 200;
    if (!contentType.isNull())
        response.response.headers.append({"Content-Type", contentType});
    return response;
}

ProviderCredentialSource storedKey(std::optional<QString> key)
{
    // A copy: QCoro moves from what `co_return` names.
    return [key]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(key); };
}

struct Harness {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    RunwareVideoAdapter adapter;

    explicit Harness(std::optional<QString> key = u" Bearer rw-key-123\n"_s)
        : adapter({transport, storedKey(std::move(key)), apiOrigin, testVideoOrigin()})
    {}
};

QByteArray fixture(const char *name)
{
    QFile file(tessary::test::sourcePath(QStringLiteral(VIDEO_FIXTURES_DIR "/") + QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll().trimmed();
}

// The starting image of the golden task, committed so that the encoder of the day cannot
// change the expected bytes.
VideoShot goldenShot()
{
    VideoShot shot = validShot();
    shot.image = fixture("start.png");
    shot.name = u"Never sent"_s;
    shot.duration = 4.6;
    return shot;
}

QByteArray dataReply(const QJsonObject &item, const QJsonArray &errors = {})
{
    QJsonObject reply{{u"data"_s, QJsonArray{item}}};
    if (!errors.isEmpty())
        reply.insert(u"errors"_s, errors);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QJsonObject item(const QJsonObject &extra = {})
{
    QJsonObject object{{u"taskType"_s, u"videoInference"_s}, {u"taskUUID"_s, taskText.toUpper()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonObject finished(const QJsonObject &extra = {})
{
    QJsonObject object{{u"status"_s, u"success"_s},
                       {u"videoURL"_s, clipURL().toString()},
                       {u"videoUUID"_s, u"0b0c0d0e-1111-4222-8333-444455556666"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return item(object);
}

// What reading a reply gave, in a few words.
QString readingOf(const std::function<VideoTaskResult()> &read)
{
    try {
        const VideoTaskResult result = read();
        if (result.state == VideoTaskResult::Case::processing)
            return u"processing "_s + (result.progress ? QString::number(*result.progress) : u"none"_s);
        return u"complete "_s + result.url.toString() + u' '
               + (result.cost ? QString::number(*result.cost) : u"none"_s);
    } catch (const VideoError &error) {
        return error.errorCase() == VideoError::Case::invalidResponse ? u"invalid"_s : u"other video error"_s;
    } catch (const json::JsonCodingError &) {
        return u"json error"_s;
    } catch (const MediaRemoteTaskError &error) {
        const QString reason = error.reason() && error.reason()->providerText()
                                   ? u" "_s + error.reason()->providerText()->description()
                                   : QString();
        return (error.errorCase() == MediaRemoteTaskError::Case::unknownTask ? u"unknown task"_s : u"failed"_s)
               + reason;
    } catch (const ProviderError &error) {
        return error.message();
    }
}

} // namespace

class tst_RunwareVideoAdapter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tasks byte for byte: thirteen members, the wire model, a lower-case task id, the
    // image as a data URL, never the shot's name.
    void tasksMatchTheGoldenFiles()
    {
        const QByteArray task = RunwareVideoAdapter::videoInferenceTask(goldenShot(), taskID);
        QCOMPARE(task, fixture("videoInference.json"));
        const QJsonObject object = QJsonDocument::fromJson(task).object();
        QCOMPARE(object.size(), 13);
        QCOMPARE(object.value(u"model"_s).toString(), u"bytedance:2@2"_s);
        QCOMPARE(object.value(u"taskUUID"_s).toString(), taskText);
        QVERIFY(!task.contains("Never sent"));
        QCOMPARE(RunwareVideoAdapter::getResponseTask(taskID), fixture("getResponse.json"));
    }

    // One POST to "v1" of the API origin with the cleaned key, the JSON type, 60 s and the
    // task as a one-element array, under the API policy.
    void submitPostsOneTaskWithTheKey()
    {
        Harness h;
        h.transport->script = [](const ProviderRequest &) {
            return reply(
                dataReply(QJsonObject{{u"taskType"_s, u"videoInference"_s}, {u"taskUUID"_s, taskText.toUpper()}}));
        };
        const VideoTaskResult result = await(h.adapter.submit(goldenShot(), taskID));
        QCOMPARE(result, VideoTaskResult::processing());
        QCOMPARE(h.transport->calls.size(), 1);
        const auto &[request, policy] = h.transport->calls.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.request.url(), QUrl(u"https://tasks.test.invalid/v1"_s));
        QCOMPARE(request.request.rawHeader("Authorization"), QByteArray("Bearer rw-key-123"));
        QCOMPARE(request.request.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.request.rawHeaderList().size(), 2);
        QCOMPARE(request.request.transferTimeout(), 60000);
        QCOMPARE(request.body, '[' + fixture("videoInference.json") + ']');
        // Every status is read: Runware says in the body why it refused.
        QCOMPARE(policy, (ResponsePolicy{ProviderID::runware, apiOrigin, 1'048'576, false, true}));

        h.transport->script = [](const ProviderRequest &) { return reply(dataReply(finished())); };
        QCOMPARE(await(h.adapter.poll(taskID)), VideoTaskResult::complete(clipURL(), std::nullopt));
        QCOMPARE(h.transport->calls.last().request.body, '[' + fixture("getResponse.json") + ']');
    }

    // Nothing is sent without a key, for a shot that breaks a rule or once cancelled; the
    // credential's and the transport's errors pass unchanged.
    void failuresBeforeAndDuringTheExchange()
    {
        {
            Harness h(u"  \n"_s);
            QVERIFY_THROWS_EXCEPTION(ProviderError, await(h.adapter.poll(taskID)));
            try {
                await(h.adapter.submit(goldenShot(), taskID));
            } catch (const ProviderError &error) {
                QCOMPARE(error.errorCase(), ProviderError::Case::authentication);
                QCOMPARE(error.provider(), ProviderID::runware);
            }
            QCOMPARE(h.transport->calls.size(), 0);
        }
        {
            Harness h;
            VideoShot shot = goldenShot();
            shot.duration = 12.5;
            QVERIFY_THROWS_EXCEPTION(VideoError, await(h.adapter.submit(shot, taskID)));
            CancellationSource cancelled;
            cancelled.cancel();
            QVERIFY_THROWS_EXCEPTION(CancelledError, await(h.adapter.poll(taskID, cancelled.token())));
            QCOMPARE(h.transport->calls.size(), 0);
            h.transport->script = [](const ProviderRequest &) -> ProviderDataResponse {
                throw ProviderTransportError::responseTooLarge();
            };
            try {
                await(h.adapter.poll(taskID));
                QFAIL("the poll succeeded");
            } catch (const ProviderTransportError &error) {
                QCOMPARE(error.errorCase(), ProviderTransportError::Case::responseTooLarge);
            }
        }
        {
            auto transport = std::make_shared<ScriptedTransport>();
            RunwareVideoAdapter adapter({transport,
                                         []() -> QCoro::Task<std::optional<QString>> {
                                             throw VideoError(VideoError::Case::storageLimit);
                                             co_return std::nullopt;
                                         },
                                         apiOrigin, testVideoOrigin()});
            QVERIFY_THROWS_EXCEPTION(VideoError, await(adapter.poll(taskID)));
            QCOMPARE(transport->calls.size(), 0);
        }
    }

    void replyRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QString url = clipURL().toString();
        const auto row = [](const char *name, const QByteArray &body, const QString &expected) {
            QTest::newRow(name) << body << expected;
        };
        row("bare acknowledgement, upper-case id", dataReply(item()), u"processing none"_s);
        row("progress 42", dataReply(item({{u"status"_s, u"processing"_s}, {u"progress"_s, 42}})), u"processing 42"_s);
        row("progress 100", dataReply(item({{u"progress"_s, 100}})), u"processing 100"_s);
        row("progress 101", dataReply(item({{u"progress"_s, 101}})), u"invalid"_s);
        row("progress -1", dataReply(item({{u"progress"_s, -1}})), u"invalid"_s);
        row("progress as text", dataReply(item({{u"progress"_s, u"42"_s}})), u"processing none"_s);
        row("progress 4.5", dataReply(item({{u"progress"_s, 4.5}})), u"processing none"_s);
        row("unknown status without URL", dataReply(item({{u"status"_s, u"queued"_s}})), u"invalid"_s);
        row("success without URL", dataReply(item({{u"status"_s, u"success"_s}})), u"invalid"_s);
        row("success with cost", dataReply(finished({{u"cost"_s, 0.14}})), u"complete "_s + url + u" 0.14"_s);
        row("success without cost", dataReply(finished()), u"complete "_s + url + u" none"_s);
        row("success without status", dataReply(finished({{u"status"_s, QJsonValue()}})),
            u"complete "_s + url + u" none"_s);
        row("cost as text", dataReply(finished({{u"cost"_s, u"0.14"_s}})), u"complete "_s + url + u" none"_s);
        row("negative cost", dataReply(finished({{u"cost"_s, -0.01}})), u"invalid"_s);
        row("processing with URL", dataReply(finished({{u"status"_s, u"processing"_s}})), u"invalid"_s);
        row("URL on another host",
            dataReply(finished({{u"videoURL"_s, u"https://elsewhere.test.invalid/video/a.mp4"_s}})), u"invalid"_s);
        row("URL that is no URL", dataReply(finished({{u"videoURL"_s, u"not a url"_s}})), u"invalid"_s);
        row("videoUUID missing", dataReply(finished({{u"videoUUID"_s, QJsonValue()}})), u"invalid"_s);
        row("videoUUID not a UUID", dataReply(finished({{u"videoUUID"_s, u"clip-1"_s}})), u"invalid"_s);
        row("status error with URL", dataReply(finished({{u"status"_s, u"error"_s}})), u"failed"_s);
        row("status error", dataReply(item({{u"status"_s, u"error"_s}})), u"failed"_s);
        row("status error with its reason",
            dataReply(item({{u"status"_s, u"error"_s},
                            {u"error"_s, QJsonObject{{u"code"_s, u"inferenceError"_s}, {u"message"_s, u"x"_s}}}})),
            u"failed x"_s);
        row("a refused key", dataReply(item(), QJsonArray{QJsonObject{{u"code"_s, u"invalidApiKey"_s}}}),
            ProviderError::authentication(ProviderID::runware).message());
        row("wrong task type", dataReply(item({{u"taskType"_s, u"imageInference"_s}})), u"invalid"_s);
        row("two items for the task",
            QJsonDocument(QJsonObject{{u"data"_s, QJsonArray{item(), item()}}}).toJson(QJsonDocument::Compact),
            u"invalid"_s);
        row("items only for other tasks", dataReply(item({{u"taskUUID"_s, u"00000000-0000-4000-8000-000000000001"_s}})),
            u"invalid"_s);
        row("error for the task beside a success",
            dataReply(finished(), QJsonArray{QJsonObject{{u"taskUUID"_s, taskText}, {u"message"_s, u"x"_s}}}),
            u"failed x"_s);
        row("error without a task id", dataReply(finished(), QJsonArray{QJsonObject{{u"code"_s, u"x"_s}}}),
            u"failed Runware task failed"_s);
        row("a task Runware does not know",
            dataReply(QJsonObject(),
                      QJsonArray{QJsonObject{{u"code"_s, u"taskNotFound"_s}, {u"taskUUID"_s, taskText}}}),
            u"unknown task Runware task failed"_s);
        row("errors of other tasks are ignored",
            dataReply(finished(), QJsonArray{QJsonObject{{u"taskUUID"_s, u"00000000-0000-4000-8000-000000000001"_s}},
                                             QJsonObject{{u"taskUUID"_s, u"not-a-uuid"_s}}}),
            u"complete "_s + url + u" none"_s);
        row("errors that are not objects are ignored",
            QJsonDocument(QJsonObject{{u"data"_s, QJsonArray{finished()}}, {u"errors"_s, QJsonArray{1, 2}}})
                .toJson(QJsonDocument::Compact),
            u"complete "_s + url + u" none"_s);
        row("a JSON array", QByteArray("[{\"data\":[]}]"), u"invalid"_s);
        row("an empty object", QByteArray("{}"), u"invalid"_s);
        row("not JSON", QByteArray("<html>busy</html>"), u"json error"_s);
    }

    void replyRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(readingOf([&] { return RunwareVideoAdapter::parseTaskResponse(body, taskID, testVideoOrigin()); }),
                 expected);
    }

    // The answer to a submission: a moderated prompt comes as an error entry with HTTP 200.
    void aRefusedSubmissionIsRunwaresOwnError()
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"errors"_s,
                                       QJsonArray{QJsonObject{{u"code"_s, u"contentModerated"_s},
                                                              {u"message"_s, u"The prompt rw-key-123 was flagged."_s},
                                                              {u"taskUUID"_s, taskText}}}}})
                .toJson(QJsonDocument::Compact);
        QCOMPARE(readingOf([&] {
                     return RunwareVideoAdapter::parseTaskResponse(
                         body, taskID, testVideoOrigin(), RunwareVideoAdapter::Reply::submission, u"rw-key-123"_s);
                 }),
                 u"Runware blocked the request under its content policy: The prompt <redacted> was flagged."_s);
    }

    void urlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("plain") << u"https://clips.test.invalid/video/a.mp4"_s << true;
        QTest::newRow("http") << u"http://clips.test.invalid/video/a.mp4"_s << false;
        QTest::newRow("port 443") << u"https://clips.test.invalid:443/video/a.mp4"_s << true;
        QTest::newRow("port 8443") << u"https://clips.test.invalid:8443/video/a.mp4"_s << false;
        QTest::newRow("user") << u"https://me@clips.test.invalid/video/a.mp4"_s << false;
        QTest::newRow("user and password") << u"https://me:pw@clips.test.invalid/video/a.mp4"_s << false;
        QTest::newRow("fragment") << u"https://clips.test.invalid/video/a.mp4#t=1"_s << false;
        QTest::newRow("empty fragment") << u"https://clips.test.invalid/video/a.mp4#"_s << false;
        QTest::newRow("query") << u"https://clips.test.invalid/video/a.mp4?sig=1"_s << true;
        QTest::newRow("upper-case host") << u"https://CLIPS.test.INVALID/video/a.mp4"_s << true;
        QTest::newRow("upper-case /VIDEO/") << u"https://clips.test.invalid/VIDEO/a.mp4"_s << false;
        QTest::newRow("upper-case .MP4") << u"https://clips.test.invalid/video/a.MP4"_s << true;
        QTest::newRow("other extension") << u"https://clips.test.invalid/video/a.mov"_s << false;
        QTest::newRow("outside /video/") << u"https://clips.test.invalid/videos/a.mp4"_s << false;
        QTest::newRow("other host") << u"https://clips.test.invalid.example/video/a.mp4"_s << false;
    }

    void urlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(isRunwareVideoURL(QUrl(url), testVideoOrigin()), allowed);
    }

    // A configured origin on another port is matched by that port.
    void urlRuleFollowsTheConfiguredPort()
    {
        const QUrl origin(u"https://127.0.0.1:4443"_s);
        QVERIFY(isRunwareVideoURL(QUrl(u"https://127.0.0.1:4443/video/a.mp4"_s), origin));
        QVERIFY(!isRunwareVideoURL(QUrl(u"https://127.0.0.1/video/a.mp4"_s), origin));
        QVERIFY(!isRunwareVideoURL(QUrl(u"https://127.0.0.1:443/video/a.mp4"_s), origin));
    }

    void mp4Check_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        QByteArray large = mp4Box("ftyp", 8) + mp4Box("moov", 0);
        QByteArray wide(16, '\0');
        wide[3] = 1;
        wide.replace(4, 4, "mdat");
        qToBigEndian(quint64(16 + 4), wide.data() + 8);
        QTest::newRow("real clip") << fixtureClip() << true;
        QTest::newRow("minimal") << minimalMP4() << true;
        QTest::newRow("23 bytes") << QByteArray(mp4Box("ftyp", 7) + mp4Box("moov", 0)).left(23) << false;
        QTest::newRow("moov first") << QByteArray(mp4Box("moov", 0) + mp4Box("ftyp", 8) + mp4Box("mdat", 0)) << false;
        QTest::newRow("no mdat") << QByteArray(mp4Box("ftyp", 8) + mp4Box("moov", 0) + mp4Box("free", 4)) << false;
        QTest::newRow("no moov") << QByteArray(mp4Box("ftyp", 8) + mp4Box("mdat", 8) + mp4Box("free", 4)) << false;
        for (int stray = 1; stray <= 7; ++stray)
            QTest::addRow("%d stray bytes", stray) << QByteArray(minimalMP4() + QByteArray(stray, 'z')) << false;
        QByteArray toEnd = mp4Box("ftyp", 8) + mp4Box("moov", 0) + mp4Box("mdat", 20);
        qToBigEndian(quint32(0), toEnd.data() + toEnd.size() - 28);
        QTest::newRow("last box of size 0") << toEnd << true;
        QTest::newRow("64-bit size") << QByteArray(large + wide + "abcd") << true;
        QByteArray small64 = wide;
        qToBigEndian(quint64(15), small64.data() + 8);
        QTest::newRow("64-bit size under 16") << QByteArray(large + small64) << false;
        QByteArray size7 = minimalMP4();
        qToBigEndian(quint32(7), size7.data() + 16);
        QTest::newRow("size 7") << size7 << false;
        QByteArray pastEnd = minimalMP4();
        qToBigEndian(quint32(9), pastEnd.data() + 24);
        QTest::newRow("size past the end") << pastEnd << false;
        QTest::newRow("32 MiB") << minimalMP4(33'554'432 - 32) << true;
        QTest::newRow("32 MiB + 1") << minimalMP4(33'554'433 - 32) << false;
    }

    void mp4Check()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        QCOMPARE(isValidMP4Data(data), valid);
    }

    void download_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("video/mp4") << QByteArray("video/mp4") << fixtureClip() << true;
        QTest::newRow("with a parameter") << QByteArray("video/mp4; charset=binary") << fixtureClip() << true;
        QTest::newRow("quicktime") << QByteArray("video/quicktime") << fixtureClip() << false;
        QTest::newRow("no type") << QByteArray() << fixtureClip() << false;
        QTest::newRow("not an MP4") << QByteArray("video/mp4") << QByteArray(64, 'x') << false;
    }

    // GET without any added header, 120 s, under the clip policy; type and bytes checked.
    void download()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        Harness h;
        h.transport->script = [&](const ProviderRequest &) { return reply(body, contentType); };
        const QUrl url = clipURL(u"c.mp4?sig=abc"_s);
        if (accepted) {
            QCOMPARE(await(h.adapter.download(url)), body);
        } else {
            try {
                await(h.adapter.download(url));
                QFAIL("the download was accepted");
            } catch (const VideoError &error) {
                QCOMPARE(error.errorCase(), VideoError::Case::invalidResponse);
            }
        }
        const auto &[request, policy] = h.transport->calls.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.request.url(), url);
        QVERIFY(request.request.rawHeaderList().isEmpty());
        QCOMPARE(request.request.transferTimeout(), 120000);
        QCOMPARE(policy, (ResponsePolicy{ProviderID::runware, testVideoOrigin(), 33'554'432, false}));
    }

    void downloadRefusesAnAddressOutsideTheRule()
    {
        Harness h;
        QVERIFY_THROWS_EXCEPTION(VideoError, await(h.adapter.download(QUrl(u"https://clips.test.invalid/a.mp4"_s))));
        QCOMPARE(h.transport->calls.size(), 0);
    }

    // Submit, poll and download against a TLS stand-in that serves both origins, through the
    // real transport; a clip over 32 MiB is cut off by the transport.
    void wholeTaskAgainstATLSStandIn()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        RunwareVideoAdapter adapter({std::make_shared<ProviderHTTPTransport>(tls), storedKey(u"rw-key-123"_s),
                                     server.origin(), server.origin()});
        const QString clip = server.url(u"/video/9f/clip.mp4"_s).toString();
        server.enqueue(LoopbackReply::json(200, dataReply(item({{u"status"_s, u"processing"_s}}))));
        server.enqueue(LoopbackReply::json(200, dataReply(item({{u"progress"_s, 60}}))));
        server.enqueue(LoopbackReply::json(200, dataReply(finished({{u"videoURL"_s, clip}, {u"cost"_s, 0.0303}}))));
        server.enqueue(LoopbackReply::text(200, fixtureClip(), "video/mp4"));
        server.enqueue(LoopbackReply::text(200, minimalMP4(33'554'433 - 32), "video/mp4"));

        QCOMPARE(await(adapter.submit(goldenShot(), taskID)), VideoTaskResult::processing());
        QCOMPARE(await(adapter.poll(taskID)), VideoTaskResult::processing(60));
        const VideoTaskResult done = await(adapter.poll(taskID));
        QCOMPARE(done, VideoTaskResult::complete(QUrl(clip), 0.0303));
        QCOMPARE(await(adapter.download(done.url)), fixtureClip());
        try {
            await(adapter.download(done.url));
            QFAIL("a clip over 32 MiB was accepted");
        } catch (const ProviderTransportError &error) {
            QCOMPARE(error.errorCase(), ProviderTransportError::Case::responseTooLarge);
        }

        const QList<ReceivedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[0].requestLine(), QByteArray("POST /v1 HTTP/1.1"));
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer rw-key-123"));
        QCOMPARE(requests[0].body, '[' + fixture("videoInference.json") + ']');
        QCOMPARE(requests[1].body, '[' + fixture("getResponse.json") + ']');
        QCOMPARE(requests[3].requestLine(), QByteArray("GET /video/9f/clip.mp4 HTTP/1.1"));
        QVERIFY(!requests[3].hasHeader("Authorization"));
    }
};

QTEST_MAIN(tst_RunwareVideoAdapter)
#include "tst_RunwareVideoAdapter.moc"
