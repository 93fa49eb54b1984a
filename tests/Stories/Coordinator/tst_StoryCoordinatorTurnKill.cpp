// A turn's save killed with SIGKILL: a child process plays turns on a library on disk and is
// killed while a save is under way; a new coordinator on the same folder finds the story from
// before that turn or after it, whole, and the last turn's Undo gives back the story as it was
// before that turn.
#include "StoryTurnTestSupport.h"
#include "ProcessState.h"

#include "StoryLibraryStore.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <csignal>
#include <cstdio>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const char *killTestFolderVariable = "TESSARY_TURN_KILL_FOLDER";

// The on-disk library, saying on standard output when a save begins.
class AnnouncedSaves final : public StoryLibraryStoring {
public:
    explicit AnnouncedSaves(std::shared_ptr<StoryLibraryStoring> inner)
        : m_inner(std::move(inner))
    {}
    QList<StoryDocument> loadStories() override { return m_inner->loadStories(); }
    void save(const StoryDocument &document) override
    {
        std::fputs("save\n", stdout);
        std::fflush(stdout);
        m_inner->save(document);
    }
    void deleteStory(const QString &storyID) override { m_inner->deleteStory(storyID); }
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        return m_inner->storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
    }
    void removeMedia(const QUrl &url, const QString &storyID) override { m_inner->removeMedia(url, storyID); }
    void eraseAll() override { m_inner->eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return m_inner->mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return m_inner->mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return m_inner->holdsStory(storyID); }

private:
    std::shared_ptr<StoryLibraryStoring> m_inner;
};

std::shared_ptr<StoryLibraryStore> killTestLibrary(const QString &folder)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder + u"/Stories"_s;
    return std::make_shared<StoryLibraryStore>(std::move(configuration));
}

// The story as it stood once `scenes` scenes were played, as the child recorded it.
QString killTestRecordPath(const QString &folder, qsizetype scenes)
{
    return folder + u"/after-"_s + QString::number(scenes) + u".json"_s;
}

bool killTestRecord(const QString &folder, const StoryDocument &story)
{
    QSaveFile file(killTestRecordPath(folder, story.scenes.size()));
    return file.open(QIODevice::WriteOnly) && file.write(story.encodedJSON()) >= 0 && file.commit();
}

// The same story without the time of its last save.
StoryDocument killTestUnstamped(StoryDocument story)
{
    story.updatedAt = 0;
    return story;
}

} // namespace

class tst_StoryCoordinatorTurnKill : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedSaveLeavesAWholeStory()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        {
            // The opening scene, played here.
            NarratorHarness n;
            n.h.configuration.store = killTestLibrary(folder.path());
            StoryCoordinator &c = n.make({}, n.localModel);
            n.local->tokens = tokensOf(sceneReply(u"The lamp is dark."_s), 11);
            StorySetupDraft setup;
            setup.title = u"The Lighthouse"_s;
            setup.premise = u"A storm closes the harbour."_s;
            setup.tone = u"Mystery"_s;
            setup.generatesImages = false;
            c.setSetup(setup);
            QVERIFY(c.beginStory());
            QVERIFY(n.turnEnded());
            QCOMPARE(c.documents().first().scenes.size(), 1);
            QVERIFY(killTestRecord(folder.path(), c.documents().first()));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(killTestFolderVariable), folder.path());
        for (int round = 0; round < 5; ++round) {
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {u"tst_StoryCoordinatorTurnKill"_s, u"childPlaysTurns"_s});
            QVERIFY(child.waitForStarted(60000));
            // Killed during its first, second or third save, a little way in.
            const int saves = int(QRandomGenerator::global()->bounded(1, 4));
            int seen = 0;
            while (seen < saves) {
                QVERIFY2(child.canReadLine() || child.waitForReadyRead(120000), "the child stopped saving");
                if (child.readLine() == "save\n")
                    ++seen;
            }
            QThread::usleep(QRandomGenerator::global()->bounded(0, 3000));
            signalChild(child, SIGKILL);
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const QList<StoryDocument> stories = killTestLibrary(folder.path())->loadStories();
            QCOMPARE(stories.size(), 1);
            const StoryDocument found = stories.first();
            const QString root = folder.path() + u"/Stories"_s;
            QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 1);
            const qsizetype played = found.scenes.size();
            QVERIFY(played >= 1);

            // A new coordinator continues from that story, and its Undo agrees with the file.
            CoordinatorHarness h;
            h.configuration.checks = StoryChecks::shipped();
            h.configuration.store = killTestLibrary(folder.path());
            StoryCoordinator &c = h.make();
            await(c.loadLibrary());
            QTRY_VERIFY_WITH_TIMEOUT((c.compatibilityNotice(), !c.isCheckingSelectedStory()), 120000);
            QVERIFY(c.documents().first() == found);
            if (played < 2)
                continue;
            QFile before(killTestRecordPath(folder.path(), played - 1));
            QVERIFY(before.open(QIODevice::ReadOnly));
            const StoryDocument expected = StoryDocument::decoded(before.readAll());
            QVERIFY(c.canEditCharacters());
            c.undoLastTurn();
            QVERIFY(writesLanded(c));
            QCOMPARE(c.errorMessage(), std::nullopt);
            const StoryDocument undone = killTestLibrary(folder.path())->loadStories().first();
            QCOMPARE(undone.scenes.size(), played - 1);
            QVERIFY(killTestUnstamped(undone) == killTestUnstamped(expected));
        }
    }

    // Run by the test above as its child: plays turns on the library until it is killed.
    void childPlaysTurns()
    {
        const QString folder = qEnvironmentVariable(killTestFolderVariable);
        if (folder.isEmpty())
            QSKIP("runs as the child of killedSaveLeavesAWholeStory");
        NarratorHarness n;
        n.h.configuration.store = std::make_shared<AnnouncedSaves>(killTestLibrary(folder));
        StoryCoordinator &c = n.make({}, n.localModel);
        n.settle();
        n.local->tokens = tokensOf(sceneReply(u"The tide turns."_s), 11);
        for (;;) {
            c.setCustomAction(u"Press on"_s);
            c.submitCustomAction();
            QVERIFY(c.isGenerating());
            QVERIFY(n.turnEnded());
            QCOMPARE(c.errorMessage(), std::nullopt);
            QVERIFY(killTestRecord(folder, c.documents().first()));
            n.settle();
        }
    }
};

QTEST_MAIN(tst_StoryCoordinatorTurnKill)
#include "tst_StoryCoordinatorTurnKill.moc"
