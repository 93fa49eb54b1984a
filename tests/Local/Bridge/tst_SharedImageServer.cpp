// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "BridgeServer.h"
#include "StandInImageServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An image server shared by the bridge and another program (its web page, a script): the
// stand-in takes its steps only when the test says, and stamps each render with the time the
// test sets, so whose render runs is never a matter of speed.
struct SharedServer {
    QTemporaryDir output;
    StandInImageServer server;
    std::unique_ptr<BridgeServer> bridge;
    QNetworkAccessManager network;
    // When the next render starts, as the server's clock says.
    QDateTime now = QDateTime::currentDateTime();

    explicit SharedServer(std::chrono::milliseconds progressInterval = 2ms)
    {
        network.setProxy(QNetworkProxy::NoProxy);
        server.behaviour().manualSteps = true;
        server.clock = [this] { return now; };
        if (!server.listen())
            qFatal("the stand-in image server cannot listen");
        BridgeConfiguration configuration;
        configuration.port = 0;
        configuration.outputRoot = output.path();
        configuration.upstream = QUrl(u"http://127.0.0.1:9"_s);
        configuration.imageUpstream = server.origin();
        configuration.imageProgressInterval = progressInterval;
        configuration.imageProgressFailures = 3;
        bridge = std::make_unique<BridgeServer>(configuration);
        if (!bridge->listen())
            qFatal("the bridge cannot listen");
    }

    // One exchange with the bridge, waited for.
    QJsonObject ask(const QByteArray &method, const QString &path, const QJsonObject &body = {}, int *status = nullptr)
    {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(bridge->port()).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            body.isEmpty()
                ? network.sendCustomRequest(request, method)
                : network.sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30000))
            qFatal("the bridge did not answer");
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
    QJsonObject submit(const QString &job, const QString &prompt, int steps = 6)
    {
        int status = 0;
        const QJsonObject reply = ask("POST", u"/api/image"_s,
                                      {{u"model"_s, u"dreamshaper-8"_s},
                                       {u"prompt"_s, prompt},
                                       {u"steps"_s, steps},
                                       {u"size"_s, u"512x512"_s},
                                       {u"seed"_s, 7},
                                       {u"job"_s, job},
                                       {u"ephemeral"_s, true}},
                                      &status);
        return status == 200 ? reply : QJsonObject{{u"status"_s, status}, {u"reply"_s, reply}};
    }
    QJsonObject status(const QString &job) { return ask("GET", u"/api/image/status?job="_s + job); }

    // Another program's txt2img, straight to the server; the reply comes when its render ends.
    QNetworkReply *otherProgramRenders(const QString &prompt, int steps)
    {
        QNetworkRequest request(server.origin().resolved(QUrl(u"/sdapi/v1/txt2img"_s)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return network.post(
            request,
            QJsonDocument(QJsonObject{{u"prompt"_s, prompt}, {u"steps"_s, steps}}).toJson(QJsonDocument::Compact));
    }

    // Another program's render that started before the bridge's request and has taken `steps`.
    std::unique_ptr<QNetworkReply> otherProgramRendersFirst(const QString &prompt, int total, int steps)
    {
        now = QDateTime::currentDateTime().addSecs(-60);
        std::unique_ptr<QNetworkReply> other(otherProgramRenders(prompt, total));
        if (!QTest::qWaitFor([&] { return server.isRendering(); }, 30000))
            qFatal("the other program's render did not start");
        server.advance(steps);
        return other;
    }

    // Waits until the bridge has asked for the progress `times` more times.
    bool bridgeLooks(int times = 3)
    {
        const int target = server.log().progressAsks + times;
        return QTest::qWaitFor([&] { return server.log().progressAsks >= target; }, 30000);
    }
    // The job waits: it shows no step and no preview of the render that runs.
    bool showsOnlyWaiting(const QString &job)
    {
        const QJsonObject shown = status(job);
        return shown.value(u"phase"_s).toString() == u"queued"_s && shown.value(u"step"_s).toInt() == 0
               && !shown.contains(u"preview"_s);
    }
    // From now on, renders start after the bridge's request went out.
    void laterRendersStartNow() { now = QDateTime::currentDateTime().addSecs(60); }
};

} // namespace

class tst_SharedImageServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Another program renders while the bridge's job waits: the job shows as waiting, with no
    // step and no preview of that render; once its own render runs, its own steps and
    // preview show, and both programs get their own images.
    void progressAndPreviewsAreOnlyTheBridgesOwn()
    {
        SharedServer s;
        const std::unique_ptr<QNetworkReply> other = s.otherProgramRendersFirst(u"someone else's castle"_s, 20, 5);

        QCOMPARE(s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s).value(u"job"_s).toString(), u"abcdef12"_s);
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QVERIFY(s.bridgeLooks());
        QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));

        s.laterRendersStartNow();
        s.server.advance(15);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QTRY_COMPARE(s.server.renderingPrompt(), u"a lighthouse at dusk"_s);
        s.server.advance(2);
        QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"step"_s).toInt(), 2);
        QJsonObject status = s.status(u"abcdef12"_s);
        QCOMPARE(status.value(u"phase"_s).toString(), u"generating"_s);
        QVERIFY(status.contains(u"preview"_s));

        s.server.advance(4);
        QTRY_VERIFY(s.status(u"abcdef12"_s).value(u"done"_s).toBool());
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"complete"_s);
        QCOMPARE(s.server.log().interrupts, 0);
        QCOMPARE(s.server.log().finishedPrompts, (QStringList{u"someone else's castle"_s, u"a lighthouse at dusk"_s}));
    }

    // A stop while the job waits is confirmed and leaves the other program's render alone; the
    // job's own render is interrupted the moment it starts, and the bridge is free again once
    // it has ended.
    void aStopWhileWaitingLeavesTheOtherRenderAlone()
    {
        SharedServer s;
        const std::unique_ptr<QNetworkReply> other = s.otherProgramRendersFirst(u"someone else's castle"_s, 20, 3);
        s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QVERIFY(s.bridgeLooks());

        QCOMPARE(s.ask("POST", u"/api/image/cancel/abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
        QVERIFY(s.bridgeLooks());
        QCOMPARE(s.server.log().interrupts, 0);

        s.laterRendersStartNow();
        s.server.advance(17);
        QTRY_VERIFY(other->isFinished());
        QTRY_COMPARE(s.server.log().interruptedPrompts, QStringList{u"a lighthouse at dusk"_s});
        QCOMPARE(s.server.log().finishedPrompts, QStringList{u"someone else's castle"_s});
        QCOMPARE(s.server.log().interrupts, 1);
        // Free again: the next job renders.
        int next = 40;
        QVERIFY(QTest::qWaitFor([&] { return s.submit(u"abcdef%1"_s.arg(next++), u"a harbour"_s).contains(u"job"_s); },
                                30000));
    }

    // A stop that comes before the bridge has seen whose render runs is answered from the
    // progress the stop asks for: the job's own render is interrupted, and a refused interrupt
    // is answered as a failed stop that can be asked again; another program's render is left
    // alone and the job ends at once.
    void aStopBeforeTheProgressIsAnsweredFromIt_data()
    {
        QTest::addColumn<bool>("ownRenderRuns");
        QTest::newRow("its own render runs, the interrupt refused") << true;
        QTest::newRow("another program's render runs") << false;
    }
    void aStopBeforeTheProgressIsAnsweredFromIt()
    {
        QFETCH(bool, ownRenderRuns);
        // The bridge's own progress timer never fires here: only the stop makes it look.
        SharedServer s(24h);
        std::unique_ptr<QNetworkReply> other;
        if (ownRenderRuns) {
            s.laterRendersStartNow();
            s.server.behaviour().refuseInterrupt = true;
            s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
            QTRY_VERIFY(s.server.isRendering());
        } else {
            other = s.otherProgramRendersFirst(u"someone else's castle"_s, 20, 3);
            s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
            QTRY_COMPARE(s.server.waitingCount(), 1);
        }
        QCOMPARE(s.server.log().progressAsks, 0);

        int status = 0;
        const QJsonObject reply = s.ask("POST", u"/api/image/cancel/abcdef12"_s, {}, &status);
        QCOMPARE(s.server.log().progressAsks, 1);
        if (!ownRenderRuns) {
            QCOMPARE(status, 200);
            QCOMPARE(reply.value(u"stopped"_s), QJsonValue(true));
            QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
            QCOMPARE(s.server.log().interrupts, 0);
            QCOMPARE(s.server.renderingPrompt(), u"someone else's castle"_s);
            return;
        }
        QCOMPARE(status, 502);
        QCOMPARE(reply.value(u"code"_s).toString(), u"stop_failed"_s);
        QCOMPARE(s.server.log().interrupts, 1);
        QCOMPARE(s.server.renderingPrompt(), u"a lighthouse at dusk"_s);
        QVERIFY(!s.status(u"abcdef12"_s).value(u"done"_s).toBool());

        s.server.behaviour().refuseInterrupt = false;
        QCOMPARE(s.ask("POST", u"/api/image/cancel/abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.server.log().interruptedPrompts, QStringList{u"a lighthouse at dusk"_s});
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
    }

    // A stop of the bridge's running render interrupts that render only: the other program's
    // request, waiting behind it, then runs to its end.
    void aStopOfTheOwnRenderInterruptsOnlyIt()
    {
        SharedServer s;
        s.laterRendersStartNow();
        s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
        QTRY_VERIFY(s.server.isRendering());
        s.server.advance(2);
        QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"step"_s).toInt(), 2);
        std::unique_ptr<QNetworkReply> other(s.otherProgramRenders(u"someone else's castle"_s, 4));
        QTRY_COMPARE(s.server.waitingCount(), 1);

        QCOMPARE(s.ask("POST", u"/api/image/cancel/abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.server.log().interruptedPrompts, QStringList{u"a lighthouse at dusk"_s});
        QTRY_COMPARE(s.server.renderingPrompt(), u"someone else's castle"_s);
        s.server.advance(4);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(s.server.log().finishedPrompts, QStringList{u"someone else's castle"_s});
        QCOMPARE(s.server.log().interrupts, 1);
    }

    // Told to stop (SIGTERM), the bridge interrupts its own render before it goes, at once or
    // the moment it starts, and never another program's.
    void quittingInterruptsTheOwnRenderOnly_data()
    {
        QTest::addColumn<bool>("ownRenderRuns");
        QTest::newRow("its own render runs") << true;
        QTest::newRow("another program's render runs") << false;
    }
    void quittingInterruptsTheOwnRenderOnly()
    {
        QFETCH(bool, ownRenderRuns);
        SharedServer s;
        std::unique_ptr<QNetworkReply> other;
        if (ownRenderRuns) {
            s.laterRendersStartNow();
            s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
            QTRY_VERIFY(s.server.isRendering());
            s.server.advance(1);
            QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"generating"_s);
        } else {
            other = s.otherProgramRendersFirst(u"someone else's castle"_s, 5, 1);
            s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
            QTRY_COMPARE(s.server.waitingCount(), 1);
            QVERIFY(s.bridgeLooks());
        }
        bool closed = false;
        s.bridge->close([&closed] { closed = true; });
        if (!ownRenderRuns) {
            // Its request still waits: the bridge goes once its render has started and been
            // interrupted, and the other program's render runs to its end.
            QVERIFY(s.bridgeLooks());
            QVERIFY(!closed);
            QCOMPARE(s.server.log().interrupts, 0);
            s.laterRendersStartNow();
            s.server.advance(4);
            QTRY_VERIFY(other->isFinished());
            QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
        QTRY_VERIFY(closed);
        QCOMPARE(s.server.log().interrupts, 1);
        QTRY_COMPARE(s.server.log().interruptedPrompts, QStringList{u"a lighthouse at dusk"_s});
        QVERIFY(!s.server.isRendering());
    }

    // After a restart the server may still render what an earlier bridge left (its client
    // gone): the new job waits and never shows that render's 30/30 or its preview.
    void anOrphanedRenderIsNotShownAfterARestart()
    {
        SharedServer s;
        s.now = QDateTime::currentDateTime().addSecs(-60);
        {
            std::unique_ptr<QNetworkReply> orphan(s.otherProgramRenders(u"the render before the restart"_s, 30));
            QTRY_VERIFY(s.server.isRendering());
            orphan->abort();
        }
        s.server.advance(29);
        s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s, 10);
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QVERIFY(s.bridgeLooks());
        QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));

        s.laterRendersStartNow();
        s.server.advance(1);
        QTRY_COMPARE(s.server.renderingPrompt(), u"a lighthouse at dusk"_s);
        s.server.advance(1);
        QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"step"_s).toInt(), 1);
        QCOMPARE(s.status(u"abcdef12"_s).value(u"total"_s).toInt(), 10);
    }

    // What the server says of a failed render reaches the job: FastAPI's field and message
    // for a request it could not read, what failed for a render that ran out of memory.
    void theServersReasonIsKept_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("422, a field")
            << u"422"_s << u"The image server failed to render the image: steps: value is not a valid integer"_s;
        QTest::newRow("500, out of memory")
            << u"oom"_s
            << u"The image server failed to render the image: OutOfMemoryError: CUDA out of memory. Tried to "
               "allocate 2.00 GiB (GPU 0; 7.79 GiB total capacity; 5.12 GiB already allocated; 1.21 GiB free)"_s;
    }
    void theServersReasonIsKept()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        SharedServer s;
        s.laterRendersStartNow();
        if (failure == u"422"_s)
            s.server.behaviour().refusedField = u"steps"_s;
        else
            s.server.behaviour().failAtStep = 2;
        s.submit(u"abcdef12"_s, u"a lighthouse at dusk"_s);
        if (failure == u"oom"_s) {
            QTRY_VERIFY(s.server.isRendering());
            s.server.advance(2);
        }
        QTRY_VERIFY(s.status(u"abcdef12"_s).value(u"done"_s).toBool());
        const QJsonObject status = s.status(u"abcdef12"_s);
        QCOMPARE(status.value(u"phase"_s).toString(), u"failed"_s);
        QCOMPARE(status.value(u"error"_s).toString(), error);
    }
};

QTEST_GUILESS_MAIN(tst_SharedImageServer)
#include "tst_SharedImageServer.moc"
