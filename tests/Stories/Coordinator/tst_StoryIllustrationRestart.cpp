// Nothing is paid twice: an app that stops at any point where a cloud illustration has just
// written its queue or its story, restarted on the same folder, finishes the illustration
// through Check Result without submitting the task again, and the scene ends with one picture.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

#include "MediaQueueFileStore.h"
#include "StoryLibraryStore.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using IllustrationFolderState = QMap<QString, QByteArray>; // relative path → bytes

IllustrationFolderState illustrationFolderState(const QString &root)
{
    IllustrationFolderState files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

void restoreIllustrationFolder(const QString &root, const IllustrationFolderState &state)
{
    QDir(root).removeRecursively();
    for (auto it = state.begin(); it != state.end(); ++it)
        writeFile(QDir(root).filePath(it.key()), it.value());
}

// The queue file, with a hook after each write.
class WatchedIllustrationQueueStore final : public MediaQueueStoring {
public:
    WatchedIllustrationQueueStore(const QString &path, std::function<void()> afterWrite)
        : m_file(path)
        , m_afterWrite(std::move(afterWrite))
    {}
    QList<MediaImageJob> load() override { return m_file.load(); }
    void save(const QList<MediaImageJob> &jobs) override
    {
        m_file.save(jobs);
        if (m_afterWrite)
            m_afterWrite();
    }

private:
    MediaQueueFileStore m_file;
    std::function<void()> m_afterWrite;
};

// The coordinator over the library and queue file in `root`, sharing `cloud`.
struct IllustrationRestartBench {
    IllustrationHarness bench;
    std::shared_ptr<StoryLibraryStore> disk;

    IllustrationRestartBench(const QString &root, std::shared_ptr<ScriptedCloudIllustrator> cloud,
                             std::function<void()> afterWrite)
    {
        bench.cloud = std::move(cloud);
        bench.useModels({bench.localDescriptor}, {bench.cloudDescriptor});
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = QDir(root).filePath(u"Stories"_s);
        disk = std::make_shared<StoryLibraryStore>(configuration);
        bench.store = std::make_shared<GatedStoryStore>(disk);
        bench.store->afterSave = afterWrite;
        bench.h.configuration.store = bench.store;
        bench.h.configuration.illustrationQueueStore = std::make_shared<WatchedIllustrationQueueStore>(
            QDir(root).filePath(u"Stories/Media/illustration-queue.json"_s), std::move(afterWrite));
    }

    StoryCoordinator &make() { return bench.make({}, bench.cloudModel); }
};

} // namespace

class tst_StoryIllustrationRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingIsPaidTwice()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"data"_s);
        auto cloud = std::make_shared<ScriptedCloudIllustrator>();
        // What the folder and the provider hold at each point.
        QList<std::pair<IllustrationFolderState, QHash<QUuid, int>>> crashes;
        {
            StoryLibraryStore::Configuration configuration;
            configuration.rootDirectory = QDir(root).filePath(u"Stories"_s);
            StoryLibraryStore(configuration).save(illustratedStory(u"s1"_s));
            IllustrationRestartBench first(root, cloud, [&crashes, root, cloud] {
                crashes.append({illustrationFolderState(root), cloud->submissions});
            });
            StoryCoordinator &c = first.make();
            c.illustrateLatestScene();
            QVERIFY(first.bench.idle());
            QCOMPARE(c.errorMessage(), std::nullopt);
            QVERIFY(first.bench.imageOf(sceneB));
        }
        QCOMPARE(cloud->totalSubmissions(), 1);
        // The queue's writes (unsent, submitting, accepted, the results twice, the result on
        // record, the job gone) and the story's save between the last two.
        QVERIFY(crashes.size() >= 7);

        for (qsizetype point = 0; point < crashes.size(); ++point) {
            const QByteArray where = "after write " + QByteArray::number(point + 1);
            restoreIllustrationFolder(root, crashes.at(point).first);
            cloud->submissions = crashes.at(point).second;
            const bool received = !cloud->submissions.isEmpty();
            IllustrationRestartBench again(root, cloud, nullptr);
            StoryCoordinator &c = again.make();
            for (const MediaImageJob &job : c.trackedIllustrationJobs()) {
                c.checkIllustrationResult(job.id);
                QVERIFY2(again.bench.idle(), where);
            }
            QVERIFY2(cloud->mostSubmissionsOfOneTask() <= 1, where);
            const std::optional<QString> image = again.bench.imageOf(sceneB);
            int pictures = 0;
            for (const QString &path : illustrationFolderState(root).keys())
                pictures += path.endsWith(u".json"_s) ? 0 : 1;
            if (c.illustrationJobs().isEmpty()) {
                // Done: one picture, the provider's, in the scene and in the media folder.
                QVERIFY2(cloud->totalSubmissions() == 1, where);
                QVERIFY2(again.bench.h.scheduler.jobs().isEmpty(), where);
                QVERIFY2(c.errorMessage() == std::nullopt, where);
                QVERIFY2(image && readFile(*image) == *cloud->picture.data, where);
                QVERIFY2(pictures == 1, where);
            } else {
                // Stopped while the task was being sent, before the provider had it: it is only
                // ever looked up, never sent again, and stays tracked.
                QVERIFY2(!received, where);
                QVERIFY2(cloud->totalSubmissions() == 0, where);
                QVERIFY2(c.trackedIllustrationJobs().size() == 1, where);
                QVERIFY2(!image && pictures == 0, where);
            }
        }
    }
};

QTEST_MAIN(tst_StoryIllustrationRestart)
#include "tst_StoryIllustrationRestart.moc"
