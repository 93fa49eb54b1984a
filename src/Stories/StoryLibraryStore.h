#pragma once

#include "LocalDataTrash.h"
#include "StoryIllustrationDownload.h"
#include "StoryLibraryStoring.h"

#include <functional>
#include <memory>

namespace tessary {

// The story library on disk: "<key>.json" per story and its pictures in "Media/<key>/", the
// key being storyFileKey of the story's id. Listing reads each story file through the bounded
// story reader, leaving out links, files over 128 MiB and anything that does not read back
// whole and valid (those stay on disk untouched). A save replaces a file whole or not at all.
//
// Every write (a save, a picture stored or removed, a deletion, the sweep, and the listing,
// which removes what saves cut short left behind) runs on the library's one writer thread, one
// at a time in the order asked: a later save never lands before an earlier one. Called from
// another thread an operation waits for its turn; inWriteOrder waits without holding the caller.
class StoryLibraryStore final : public StoryLibraryStoring {
public:
    // Asks the local bridge to drop a finished render (a job id, the bridge's base URL);
    // its failure is nobody's concern.
    using BridgeRenderRelease = std::function<QCoro::Task<>(QString jobID, QUrl baseURL)>;

    struct Configuration {
        QString rootDirectory;
        LocalDataTrash trash;
        IllustrationDownloadConfiguration download;
        BridgeRenderRelease releaseBridgeRender;
        // Folders of the app's own (gallery files, its temporary folder) whose files a picture's
        // file URL may name, besides this library's media.
        QStringList localImageFolders;
    };

    // "Stories" in the app's data folder.
    static QString defaultRootDirectory();

    // Touches no file.
    explicit StoryLibraryStore(Configuration configuration);
    // Waits for the writes asked for.
    ~StoryLibraryStore() override;

    const QString &rootDirectory() const { return m_configuration.rootDirectory; }
    // <root>/Media/<key>/
    QString mediaFolder(const QString &storyID) const;
    QString storyFilePath(const QString &storyID) const;

    QList<StoryDocument> loadStories() override;
    void save(const StoryDocument &document) override;
    PreparedStorySave prepareSave(StoryDocument document) const override;
    void savePrepared(const PreparedStorySave &prepared) override;
    void deleteStory(const QString &storyID) override;
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override;
    void removeMedia(const QUrl &url, const QString &storyID) override;
    void eraseAll() override;
    std::optional<QByteArray> mediaData(const QString &reference) const override;
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override;
    bool holdsStory(const QString &storyID) const override;
    QCoro::Task<> inWriteOrder(std::function<void()> write) override;
    void waitForWrites() override;

    // Whether `url` is a file inside the story's media folder once links are resolved (the
    // folder itself is not inside).
    bool isInsideMediaFolder(const QUrl &url, const QString &storyID) const;

protected:
    // The files of the story's media folder (no folder inside it), by file name.
    QStringList mediaNames(const QString &storyID) const override;
    void removeMediaNamed(const QString &storyID, const QString &name) override;

private:
    class Writer;
    QCoro::Task<DownloadedIllustration> illustrationBytes(const GeneratedImage &image) const;
    DownloadedIllustration localIllustrationBytes(const QUrl &url) const;
    // Runs `write` in its turn on the writer and waits for it; at once on the writer itself.
    void written(const std::function<void()> &write) const;
    // The writes themselves, on the writer.
    QList<StoryDocument> listStoryFiles() const;
    void deleteStoryFiles(const QString &storyID) const;
    void removeMediaFile(const QString &storyID, const QString &name) const;

    Configuration m_configuration;
    // Last: its thread ends, its writes done, before anything they use goes.
    std::unique_ptr<Writer> m_writer;
};

} // namespace tessary
