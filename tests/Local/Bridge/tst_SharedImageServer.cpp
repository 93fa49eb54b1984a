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
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The server's clock as users run it: the same as the bridge's, hours off, in a zone of its
// own, or one that reads the same second for every render (renders begun in one second).
enum class ServerClock { same, behind, ahead, otherZone, oneSecond };

std::function<QDateTime()> serverClock(ServerClock kind)
{
    switch (kind) {
    case ServerClock::same:
        return [] { return QDateTime::currentDateTime(); };
    case ServerClock::behind:
        return [] { return QDateTime::currentDateTime().addSecs(-5 * 3600); };
    case ServerClock::ahead:
        return [] { return QDateTime::currentDateTime().addSecs(5 * 3600); };
    case ServerClock::otherZone:
        return [] { return QDateTime::currentDateTime().toTimeZone(QTimeZone("Pacific/Kiritimati")); };
    case ServerClock::oneSecond:
        return [second = QDateTime::currentDateTime()] { return second; };
    }
    return {};
}

// An image server shared by the bridge and another program (its web page, a script): the
// stand-in takes its steps only when the test says, so whose render runs is never a matter of
// speed. With `taskIDs` it is a server that names renders by the client's task id; without,
// an older one with only its global progress.
struct SharedServer {
    QTemporaryDir output;
    StandInImageServer server;
    std::unique_ptr<BridgeServer> bridge;
    QNetworkAccessManager network;

    explicit SharedServer(bool taskIDs = true, ServerClock clock = ServerClock::same,
                          std::chrono::milliseconds progressInterval = 2ms)
    {
        network.setProxy(QNetworkProxy::NoProxy);
        server.behaviour().manualSteps = true;
        server.behaviour().taskIDs = taskIDs;
        server.clock = serverClock(clock);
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
    QJsonObject stop(const QString &job) { return ask("POST", u"/api/image/cancel/"_s + job); }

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
        std::unique_ptr<QNetworkReply> other(otherProgramRenders(prompt, total));
        if (!QTest::qWaitFor([&] { return server.isRendering(); }, 30000))
            qFatal("the other program's render did not start");
        server.advance(steps);
        return other;
    }
    // Runs the render on the server to its end and waits until the next starts (if one waits).
    void finishServerRender(int steps)
    {
        const int finished = server.log().finishedPrompts.size() + server.log().interruptedPrompts.size();
        server.advance(steps);
        if (!QTest::qWaitFor(
                [&] { return server.log().finishedPrompts.size() + server.log().interruptedPrompts.size() > finished; },
                30000))
            qFatal("the server's render did not end");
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
    bool showsOwnStep(const QString &job, int step)
    {
        return QTest::qWaitFor(
            [&] {
                const QJsonObject shown = status(job);
                return shown.value(u"phase"_s).toString() == u"generating"_s && shown.value(u"step"_s).toInt() == step
                       && shown.contains(u"preview"_s);
            },
            30000);
    }
};

const QString ours = u"a lighthouse at dusk"_s;
const QString theirs = u"someone else's castle"_s;

void addServerColumns()
{
    QTest::addColumn<bool>("taskIDs");
    QTest::addColumn<ServerClock>("clock");
}

} // namespace

Q_DECLARE_METATYPE(ServerClock)

class tst_SharedImageServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whose render runs is told from what the server says, whatever its clock. The bridge's own
    // render shows its steps and preview, and a stop interrupts it. Behind another program's
    // render (of the same step count) the job shows only that it waits; a server without task
    // ids cannot say when the bridge's render follows, so the job waits on through it and a
    // stop only withdraws the request. The other program's render is never shown nor cut, and
    // the bridge is free at once after the stop.
    void theOwnRenderIsToldFromAnothers_data()
    {
        addServerColumns();
        // "first": another program's render runs when the request goes out; "before": one
        // ended just before it, in the same second.
        QTest::addColumn<QString>("other");
        QTest::newRow("task ids, same clock, alone") << true << ServerClock::same << u""_s;
        QTest::newRow("task ids, 5 h behind, alone") << true << ServerClock::behind << u""_s;
        QTest::newRow("task ids, 5 h ahead, another's first") << true << ServerClock::ahead << u"first"_s;
        QTest::newRow("task ids, another zone, another's first") << true << ServerClock::otherZone << u"first"_s;
        QTest::newRow("task ids, one second, another's first") << true << ServerClock::oneSecond << u"first"_s;
        QTest::newRow("no task ids, same clock, alone") << false << ServerClock::same << u""_s;
        QTest::newRow("no task ids, 5 h behind, alone") << false << ServerClock::behind << u""_s;
        QTest::newRow("no task ids, another zone, alone") << false << ServerClock::otherZone << u""_s;
        QTest::newRow("no task ids, one second, another's just before")
            << false << ServerClock::oneSecond << u"before"_s;
        QTest::newRow("no task ids, 5 h ahead, another's first") << false << ServerClock::ahead << u"first"_s;
        QTest::newRow("no task ids, one second, another's first") << false << ServerClock::oneSecond << u"first"_s;
    }
    void theOwnRenderIsToldFromAnothers()
    {
        QFETCH(bool, taskIDs);
        QFETCH(ServerClock, clock);
        QFETCH(QString, other);
        SharedServer s(taskIDs, clock);
        std::unique_ptr<QNetworkReply> otherReply;
        if (other == u"before"_s) {
            otherReply = s.otherProgramRendersFirst(theirs, 6, 0);
            s.finishServerRender(6);
            QTRY_VERIFY(otherReply->isFinished());
        } else if (other == u"first"_s) {
            otherReply = s.otherProgramRendersFirst(theirs, 6, 2);
        }
        const bool waitsBehind = other == u"first"_s;

        QCOMPARE(s.submit(u"abcdef12"_s, ours).value(u"job"_s).toString(), u"abcdef12"_s);
        if (waitsBehind) {
            QTRY_COMPARE(s.server.waitingCount(), 1);
            QVERIFY(s.bridgeLooks());
            QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));
            s.finishServerRender(4);
            QTRY_VERIFY(otherReply->isFinished());
            QCOMPARE(otherReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
        QTRY_COMPARE(s.server.renderingPrompt(), ours);
        s.server.advance(2);
        const bool toldOwn = taskIDs || !waitsBehind;
        if (toldOwn) {
            QVERIFY(s.showsOwnStep(u"abcdef12"_s, 2));
        } else {
            QVERIFY(s.bridgeLooks());
            QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));
        }

        QCOMPARE(s.stop(u"abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
        if (toldOwn) {
            QCOMPARE(s.server.log().interruptedPrompts, QStringList{ours});
            QCOMPARE(s.server.log().interrupts, 1);
        } else {
            // Withdrawn only: the server renders on for nobody.
            QCOMPARE(s.server.log().interrupts, 0);
            QCOMPARE(s.server.renderingPrompt(), ours);
        }
        if (otherReply)
            QCOMPARE(s.server.log().finishedPrompts, QStringList{theirs});
        QVERIFY(s.submit(u"abcdef13"_s, u"a harbour"_s).contains(u"job"_s));
    }

    // A stop while the job waits behind another program's render ends the job at once and
    // frees the bridge: the next job is taken, not refused as busy. The other render runs on.
    // A server with task ids has its withdrawn render interrupted as soon as it starts; an
    // older one renders it for nobody.
    void aStopWhileWaitingFreesTheBridgeAtOnce_data()
    {
        addServerColumns();
        QTest::newRow("task ids, same clock") << true << ServerClock::same;
        QTest::newRow("task ids, 5 h behind") << true << ServerClock::behind;
        QTest::newRow("no task ids, same clock") << false << ServerClock::same;
        QTest::newRow("no task ids, 5 h ahead") << false << ServerClock::ahead;
    }
    void aStopWhileWaitingFreesTheBridgeAtOnce()
    {
        QFETCH(bool, taskIDs);
        QFETCH(ServerClock, clock);
        SharedServer s(taskIDs, clock);
        const std::unique_ptr<QNetworkReply> other = s.otherProgramRendersFirst(theirs, 20, 3);
        s.submit(u"abcdef12"_s, ours);
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QVERIFY(s.bridgeLooks());

        QCOMPARE(s.stop(u"abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
        QCOMPARE(s.submit(u"abcdef13"_s, u"a harbour"_s).value(u"job"_s).toString(), u"abcdef13"_s);
        QCOMPARE(s.server.log().interrupts, 0);
        QCOMPARE(s.server.renderingPrompt(), theirs);

        s.finishServerRender(17);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        if (taskIDs) {
            QTRY_COMPARE(s.server.log().interruptedPrompts, QStringList{ours});
        } else {
            QTRY_COMPARE(s.server.renderingPrompt(), ours);
            s.finishServerRender(6);
            QCOMPARE(s.server.log().interrupts, 0);
        }
        QCOMPARE(s.server.log().finishedPrompts.first(), theirs);
        QTRY_COMPARE(s.server.renderingPrompt(), u"a harbour"_s);
        s.finishServerRender(6);
        QTRY_COMPARE(s.status(u"abcdef13"_s).value(u"phase"_s).toString(), u"complete"_s);
    }

    // A stop that comes before the bridge has seen whose render runs is answered from the
    // progress the stop asks for: the job's own render is interrupted, and a refused interrupt
    // is answered as a failed stop that can be asked again; another program's render is left
    // alone and the job ends at once.
    void aStopBeforeTheProgressIsAnsweredFromIt_data()
    {
        QTest::addColumn<bool>("taskIDs");
        QTest::addColumn<bool>("ownRenderRuns");
        QTest::newRow("task ids, its own render runs, the interrupt refused") << true << true;
        QTest::newRow("task ids, another program's render runs") << true << false;
        QTest::newRow("no task ids, its own render runs, the interrupt refused") << false << true;
        QTest::newRow("no task ids, another program's render runs") << false << false;
    }
    void aStopBeforeTheProgressIsAnsweredFromIt()
    {
        QFETCH(bool, taskIDs);
        QFETCH(bool, ownRenderRuns);
        // The bridge's own progress timer never fires here: only the stop makes it look.
        SharedServer s(taskIDs, ServerClock::same, 24h);
        std::unique_ptr<QNetworkReply> other;
        if (ownRenderRuns) {
            s.server.behaviour().refuseInterrupt = true;
            s.submit(u"abcdef12"_s, ours);
            QTRY_VERIFY(s.server.isRendering());
            s.server.advance(1);
        } else {
            other = s.otherProgramRendersFirst(theirs, 20, 3);
            s.submit(u"abcdef12"_s, ours);
            QTRY_COMPARE(s.server.waitingCount(), 1);
        }
        // The only look so far is the one just before the request went out.
        QCOMPARE(s.server.log().progressAsks, 1);

        int status = 0;
        const QJsonObject reply = s.ask("POST", u"/api/image/cancel/abcdef12"_s, {}, &status);
        QVERIFY(s.server.log().progressAsks > 1);
        if (!ownRenderRuns) {
            QCOMPARE(status, 200);
            QCOMPARE(reply.value(u"stopped"_s), QJsonValue(true));
            QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
            QCOMPARE(s.server.log().interrupts, 0);
            QCOMPARE(s.server.renderingPrompt(), theirs);
            return;
        }
        QCOMPARE(status, 502);
        QCOMPARE(reply.value(u"code"_s).toString(), u"stop_failed"_s);
        QCOMPARE(s.server.log().interrupts, 1);
        QCOMPARE(s.server.renderingPrompt(), ours);
        QVERIFY(!s.status(u"abcdef12"_s).value(u"done"_s).toBool());

        s.server.behaviour().refuseInterrupt = false;
        QCOMPARE(s.stop(u"abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.server.log().interruptedPrompts, QStringList{ours});
        QCOMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"cancelled"_s);
    }

    // A stop of the bridge's running render interrupts that render only: the other program's
    // request, waiting behind it, then runs to its end.
    void aStopOfTheOwnRenderInterruptsOnlyIt_data()
    {
        addServerColumns();
        QTest::newRow("task ids, 5 h ahead") << true << ServerClock::ahead;
        QTest::newRow("no task ids, 5 h ahead") << false << ServerClock::ahead;
    }
    void aStopOfTheOwnRenderInterruptsOnlyIt()
    {
        QFETCH(bool, taskIDs);
        QFETCH(ServerClock, clock);
        SharedServer s(taskIDs, clock);
        s.submit(u"abcdef12"_s, ours);
        QTRY_VERIFY(s.server.isRendering());
        s.server.advance(2);
        QVERIFY(s.showsOwnStep(u"abcdef12"_s, 2));
        std::unique_ptr<QNetworkReply> other(s.otherProgramRenders(theirs, 4));
        QTRY_COMPARE(s.server.waitingCount(), 1);

        QCOMPARE(s.stop(u"abcdef12"_s).value(u"stopped"_s), QJsonValue(true));
        QCOMPARE(s.server.log().interruptedPrompts, QStringList{ours});
        QTRY_COMPARE(s.server.renderingPrompt(), theirs);
        s.server.advance(4);
        QTRY_VERIFY(other->isFinished());
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(s.server.log().finishedPrompts, QStringList{theirs});
        QCOMPARE(s.server.log().interrupts, 1);
    }

    // Told to stop (SIGTERM), the bridge interrupts its own render before it goes, whatever the
    // server's clock, and never another program's. A task the server holds is interrupted the
    // moment it starts; a request an older server holds can only be withdrawn.
    void quittingInterruptsTheOwnRenderOnly_data()
    {
        addServerColumns();
        QTest::addColumn<bool>("ownRenderRuns");
        QTest::newRow("task ids, 5 h behind, its own render runs") << true << ServerClock::behind << true;
        QTest::newRow("no task ids, 5 h behind, its own render runs") << false << ServerClock::behind << true;
        QTest::newRow("task ids, another program's render runs") << true << ServerClock::same << false;
        QTest::newRow("no task ids, another program's render runs") << false << ServerClock::same << false;
    }
    void quittingInterruptsTheOwnRenderOnly()
    {
        QFETCH(bool, taskIDs);
        QFETCH(ServerClock, clock);
        QFETCH(bool, ownRenderRuns);
        SharedServer s(taskIDs, clock);
        std::unique_ptr<QNetworkReply> other;
        if (ownRenderRuns) {
            s.submit(u"abcdef12"_s, ours);
            QTRY_VERIFY(s.server.isRendering());
            s.server.advance(1);
            QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"generating"_s);
        } else {
            other = s.otherProgramRendersFirst(theirs, 5, 1);
            s.submit(u"abcdef12"_s, ours);
            QTRY_COMPARE(s.server.waitingCount(), 1);
            QVERIFY(s.bridgeLooks());
        }
        bool closed = false;
        s.bridge->close([&closed] { closed = true; });
        if (!ownRenderRuns) {
            if (!taskIDs) {
                QTRY_VERIFY(closed);
                QCOMPARE(s.server.log().interrupts, 0);
                QCOMPARE(s.server.renderingPrompt(), theirs);
                return;
            }
            // The bridge goes once its task has started and been interrupted, and the other
            // program's render runs to its end.
            QVERIFY(s.bridgeLooks());
            QVERIFY(!closed);
            QCOMPARE(s.server.log().interrupts, 0);
            s.server.advance(4);
            QTRY_VERIFY(other->isFinished());
            QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
        QTRY_VERIFY(closed);
        QCOMPARE(s.server.log().interrupts, 1);
        QTRY_COMPARE(s.server.log().interruptedPrompts, QStringList{ours});
        QVERIFY(!s.server.isRendering());
    }

    // After a restart of the bridge the server may still render what the earlier bridge left
    // (its client gone): the new job waits and never shows that render's 29/30 or its preview.
    // Its own render shows once the server says it is its own.
    void anOrphanedRenderIsNotShownAfterARestart_data()
    {
        QTest::addColumn<bool>("taskIDs");
        QTest::newRow("task ids") << true;
        QTest::newRow("no task ids") << false;
    }
    void anOrphanedRenderIsNotShownAfterARestart()
    {
        QFETCH(bool, taskIDs);
        SharedServer s(taskIDs);
        {
            std::unique_ptr<QNetworkReply> orphan(s.otherProgramRenders(u"the render before the restart"_s, 30));
            QTRY_VERIFY(s.server.isRendering());
            orphan->abort();
        }
        s.server.advance(29);
        s.submit(u"abcdef12"_s, ours, 10);
        QTRY_COMPARE(s.server.waitingCount(), 1);
        QVERIFY(s.bridgeLooks());
        QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));

        s.server.advance(1);
        QTRY_COMPARE(s.server.renderingPrompt(), ours);
        s.server.advance(1);
        if (taskIDs) {
            QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"step"_s).toInt(), 1);
        } else {
            QVERIFY(s.bridgeLooks());
            QVERIFY(s.showsOnlyWaiting(u"abcdef12"_s));
        }
        QCOMPARE(s.status(u"abcdef12"_s).value(u"total"_s).toInt(), 10);
    }

    // The image server restarts: its connections drop, and what it rendered or held is gone.
    // The job fails as one the server stopped answering, nothing is interrupted, and the next
    // job renders on the restarted server and shows its own steps.
    void aServerThatRestartsFailsTheJob_data()
    {
        addServerColumns();
        QTest::addColumn<bool>("waitsBehind");
        QTest::newRow("task ids, its render runs") << true << ServerClock::same << false;
        QTest::newRow("task ids, it waits") << true << ServerClock::behind << true;
        QTest::newRow("no task ids, its render runs") << false << ServerClock::same << false;
        QTest::newRow("no task ids, it waits") << false << ServerClock::ahead << true;
    }
    void aServerThatRestartsFailsTheJob()
    {
        QFETCH(bool, taskIDs);
        QFETCH(ServerClock, clock);
        QFETCH(bool, waitsBehind);
        SharedServer s(taskIDs, clock);
        std::unique_ptr<QNetworkReply> other;
        if (waitsBehind)
            other = s.otherProgramRendersFirst(theirs, 6, 2);
        s.submit(u"abcdef12"_s, ours);
        QTRY_VERIFY(s.server.renderingPrompt() == ours || s.server.waitingCount() == 1);
        s.server.advance(waitsBehind ? 0 : 2);
        QVERIFY(s.bridgeLooks());

        s.server.restart();
        // The other program gives up too.
        if (other)
            other->abort();
        QTRY_VERIFY(s.status(u"abcdef12"_s).value(u"done"_s).toBool());
        const QJsonObject failed = s.status(u"abcdef12"_s);
        QCOMPARE(failed.value(u"phase"_s).toString(), u"failed"_s);
        QCOMPARE(failed.value(u"error"_s).toString(), u"The image server stopped answering during the render."_s);
        QCOMPARE(s.server.log().interrupts, 0);

        QCOMPARE(s.submit(u"abcdef13"_s, u"a harbour"_s).value(u"job"_s).toString(), u"abcdef13"_s);
        QTRY_COMPARE(s.server.renderingPrompt(), u"a harbour"_s);
        s.server.advance(2);
        QVERIFY(s.showsOwnStep(u"abcdef13"_s, 2));
    }

    // A server that forbids fields it does not know refuses the task id: the render is asked
    // again without it, and told by the global progress.
    void aServerThatRefusesTaskIDsRendersWithout()
    {
        SharedServer s(false);
        s.server.behaviour().refusedField = u"force_task_id"_s;
        s.submit(u"abcdef12"_s, ours);
        QTRY_COMPARE(s.server.renderingPrompt(), ours);
        s.server.advance(2);
        QVERIFY(s.showsOwnStep(u"abcdef12"_s, 2));
        s.server.advance(4);
        QTRY_COMPARE(s.status(u"abcdef12"_s).value(u"phase"_s).toString(), u"complete"_s);
        QCOMPARE(s.server.log().renders, 1);
        QVERIFY(!s.server.log().renderBodies.first().contains(u"force_task_id"_s));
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
