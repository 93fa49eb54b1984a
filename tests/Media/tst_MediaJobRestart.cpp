#include <QCoro/QCoroTask>
#include "TestPaths.h"
#include "ProcessState.h"

#include "LoopbackServer.h"
#include "LoopbackTaskProvider.h"
#include "MediaJobRunHarness.h"
#include "MediaQueueFileStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The provider's side: it takes each task it is sent, counts submissions per task id, and
// holds one chosen submission without ever answering it, so the runner can be killed while
// that request is with the provider and its answer is not.
class TaskStandIn {
public:
    explicit TaskStandIn(int heldSubmission)
        : m_held(heldSubmission)
    {
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
    }

    LoopbackServer server;
    QHash<QString, int> submissions;
    QStringList lookUps;

    int submissionCount() const
    {
        int total = 0;
        for (int count : std::as_const(submissions))
            total += count;
        return total;
    }

private:
    LoopbackReply answer(const ReceivedRequest &request)
    {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString task = body.value(u"taskUUID").toString();
        if (request.path() == u"/tasks") {
            ++submissions[task];
            m_counts.insert(task, body.value(u"count").toInt());
            if (submissionCount() == m_held)
                return LoopbackReply::stall();
            return finished(task);
        }
        lookUps << task;
        if (!m_counts.contains(task))
            return LoopbackReply::json(404, R"({"status":"unknown"})");
        return finished(task);
    }

    LoopbackReply finished(const QString &task) const
    {
        QJsonArray images;
        for (int k = 0; k < m_counts.value(task); ++k)
            images.append(QString::fromLatin1(pngBytes(char('a' + k)).toBase64()));
        return LoopbackReply::json(
            200, QJsonDocument(QJsonObject{{u"status"_s, u"success"_s}, {u"images"_s, images}}).toJson());
    }

    int m_held;
    QHash<QString, int> m_counts;
};

QList<MediaImageJob> queuedJobs()
{
    QList<MediaImageJob> jobs{cloudJob(1, 1), cloudJob(2, 2), cloudJob(1, 1)};
    for (qsizetype i = 0; i < jobs.size(); ++i)
        jobs[i].ordinal = i;
    return jobs;
}

} // namespace

// A real restart: a runner process is killed while a submission is with the provider, and a
// runner in a new process goes on from the same queue file. Each task is sent exactly once.
class tst_MediaJobRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Killed while the provider holds the submission, or after the job was saved as submitting
    // and before its request left: the next run looks the task up, and one the provider does
    // not know is sent then under the same task id.
    void eachTaskIsSentOnceAcrossARestart_data()
    {
        QTest::addColumn<int>("heldSubmission");
        QTest::addColumn<bool>("neverSent");
        for (int held = 1; held <= 4; ++held) {
            QTest::addRow("killed in submission %d", held) << held << false;
            QTest::addRow("killed before submission %d left", held) << held << true;
        }
    }

    void eachTaskIsSentOnceAcrossARestart()
    {
        QFETCH(int, heldSubmission);
        QFETCH(bool, neverSent);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"Images/image-queue.json"_s);
        const QList<MediaImageJob> jobs = queuedJobs();
        MediaQueueFileStore(path).save(jobs);
        TaskStandIn provider(neverSent ? 0 : heldSubmission);

        QProcess first;
        first.setProgram(tessary::test::builtPath(MEDIA_JOB_RUN_LOOP_BINARY));
        QStringList arguments{path, provider.server.origin().toString()};
        if (neverSent)
            arguments << QString::number(heldSubmission);
        first.setArguments(arguments);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start();
        QVERIFY(first.waitForStarted(60000));
        if (neverSent) {
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT((output += first.readAllStandardOutput()).contains("holding"), 60000);
            QCOMPARE(provider.submissionCount(), heldSubmission - 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(provider.submissionCount() == heldSubmission, 60000);
        }
        signalChild(first, SIGKILL);
        QVERIFY(first.waitForFinished(60000));

        MediaQueueFileStore store(path);
        QList<MediaImageJob> saved = store.load();
        qsizetype unresolved = 0;
        for (const MediaImageJob &job : std::as_const(saved))
            unresolved += job.state == MediaJobState::submitting ? 1 : 0;
        QCOMPARE(unresolved, 1);

        auto backend = std::make_shared<LoopbackTaskProvider>(provider.server.origin());
        RunHarness harness;
        for (const MediaImageJob &job : QList<MediaImageJob>(saved)) {
            const MediaJobRecorder record = [&store, &saved](const MediaImageJob &changed) {
                QList<MediaImageJob> next = saved;
                for (MediaImageJob &entry : next) {
                    if (entry.id == changed.id)
                        entry = changed;
                }
                store.save(next);
                saved = next;
            };
            MediaJobRunEnvironment environment;
            environment.clock = harness.clock.get();
            const auto run = launch(runMediaJob(job, backend, false, std::nullopt, record, harness.delivery(),
                                                *harness.scheduler, environment));
            QTRY_VERIFY_WITH_TIMEOUT(run->finished, 60000);
            QVERIFY2(run->job, qPrintable(run->errorMessage()));
        }

        for (const MediaImageJob &job : MediaQueueFileStore(path).load()) {
            QCOMPARE(job.nextRequest, job.requests.size());
            QCOMPARE(job.state, MediaJobState::completed);
        }
        QCOMPARE(provider.submissions.size(), 4);
        for (auto it = provider.submissions.cbegin(); it != provider.submissions.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(provider.lookUps.size(), 1);
        QVERIFY(harness.scheduler->jobs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_MediaJobRestart)
#include "tst_MediaJobRestart.moc"
