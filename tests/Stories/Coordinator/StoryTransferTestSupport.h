#pragma once

// Stories with pictures in a library, on disk or in memory, for the import, export and branch
// tests, and the tests' window on the coordinator's transfer state.

#include <QCoro/QCoroTask>

#include "../Scripts/ReplayFixtures.h"
#include "../StoryTransferFixtures.h"
#include "StoryCoordinatorTestSupport.h"
#include "StoryFileImport.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryPlaythroughExport.h"
#include "StoryValueText.h"
#include "StoryLibraryStore.h"
#include "StoryTransferError.h"

#include <QDirIterator>
#include <QTemporaryDir>

namespace tessary {

class StoryCoordinatorTransferProbe {
public:
    explicit StoryCoordinatorTransferProbe(StoryCoordinator &coordinator)
        : c(coordinator)
    {}

    // Private mode's library, as private mode sets it.
    void usePrivateStore(std::shared_ptr<PrivateStoryLibraryStore> store) { c.m_privateStore = std::move(store); }
    // Runs each time a transfer resumes from a wait, before it compares the revision.
    void onResume(std::function<void()> resumed) { c.m_transferResumed = std::move(resumed); }
    void setErrorMessage(const QString &text) { c.m_errorMessage = text; }

private:
    StoryCoordinator &c;
};

} // namespace tessary

namespace tessary::test {

// How an action ended: "ok", "stale", or the sentence of its error.
inline QString actionOutcome(const std::function<void()> &action)
{
    try {
        action();
        return QStringLiteral("ok");
    } catch (const StoryTransferError &error) {
        if (error.errorCase() == StoryTransferError::Case::staleOwner)
            return QStringLiteral("stale");
        return error.message();
    } catch (const TessaryError &error) {
        return error.message();
    }
}

// A playable story of `scenes` narrated scenes, each with its action taken but the last.
inline StoryDocument scenesStory(const QString &id, const QString &title, int scenes)
{
    StoryDocument story = playableStory();
    story.id = id;
    story.title = title;
    story.facts.title = title;
    for (int number = 1; number <= scenes; ++number) {
        StoryScene scene = narratedScene(number);
        scene.requestId = id + QStringLiteral("-scene-") + QString::number(number);
        if (number < scenes)
            scene.chosen = QStringLiteral("Press on");
        story.scenes.append(scene);
    }
    story.draft = scenes == 0;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    return story;
}

// An in-memory library that keeps the bytes a picture carries.
inline std::shared_ptr<PrivateStoryLibraryStore> inMemoryLibrary()
{
    return std::make_shared<PrivateStoryLibraryStore>(
        [](GeneratedImage image) -> QCoro::Task<QByteArray> { co_return image.data.value_or(QByteArray()); });
}

// Keeps `picture` in the library as the story's picture for `scene` and returns its reference.
inline QString storePicture(StoryLibraryStoring &library, const QString &storyID, const QByteArray &picture,
                            const QString &scene)
{
    GeneratedImage image;
    image.data = picture;
    image.mimeType = QStringLiteral("image/png");
    const QUrl stored = await(library.storeIllustration(image, storyID, scene));
    return stored.isLocalFile() ? stored.toLocalFile() : stored.toString();
}

// The story saved in the library with one picture per scene, `pictures[n]` for scene n.
inline StoryDocument savedWithPictures(StoryLibraryStoring &library, StoryDocument story,
                                       const QList<QByteArray> &pictures)
{
    library.save(story);
    for (qsizetype n = 0; n < pictures.size() && n < story.scenes.size(); ++n)
        story.scenes[n].image = storePicture(library, story.id, pictures[n], QStringLiteral("scene-%1").arg(n));
    library.save(story);
    return story;
}

// Every file under `folder`, relative to it, sorted.
inline QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

inline const JSONValue::Object *objectMember(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = jsonMember(object, key);
    return value ? value->objectValue() : nullptr;
}

inline QString textMember(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = jsonMember(object, key);
    return value && value->stringValue() ? *value->stringValue() : QString();
}

// An on-disk library in a folder of its own.
struct DiskLibrary {
    QTemporaryDir folder;
    std::shared_ptr<StoryLibraryStore> store;
    QString root() const { return folder.path() + QStringLiteral("/Stories"); }

    DiskLibrary()
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = root();
        configuration.trash = RecordingTrash{folder.path() + QStringLiteral("/Trash")}.trash();
        store = std::make_shared<StoryLibraryStore>(std::move(configuration));
    }
};

// The harness's coordinator over `store`, its library loaded.
inline StoryCoordinator &loadedOver(CoordinatorHarness &harness, std::shared_ptr<StoryLibraryStoring> store)
{
    harness.configuration.store = std::move(store);
    harness.make();
    await(harness.coordinator->loadLibrary());
    harness.settle();
    return *harness.coordinator;
}

} // namespace tessary::test
