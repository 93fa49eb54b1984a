#pragma once

#include "StoryIllustrationDownload.h"
#include "StoryLibraryStoring.h"

#include <QHash>

#include <functional>

namespace tessary {

// The story library of one period of private mode: stories and pictures in memory only,
// nothing on disk. Pictures are referenced as "private-story-media:<key>". Stories list in
// title order, as a file browser sorts names.
class PrivateStoryLibraryStore final : public StoryLibraryStoring {
public:
    using ImageDataLoader = std::function<QCoro::Task<QByteArray>(GeneratedImage image)>;

    static QString mediaScheme() { return QStringLiteral("private-story-media"); }

    // The image's own bytes, else a download of its non-file URL, else missingImageData.
    static ImageDataLoader defaultLoadImageData(IllustrationDownloadConfiguration download);

    explicit PrivateStoryLibraryStore(ImageDataLoader loadImageData);

    QList<StoryDocument> loadStories() override;
    void save(const StoryDocument &document) override;
    void deleteStory(const QString &storyID) override;
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override;
    void removeMedia(const QUrl &url, const QString &storyID) override;
    void eraseAll() override;
    std::optional<QByteArray> mediaData(const QString &reference) const override;
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override;
    bool holdsStory(const QString &storyID) const override;

protected:
    // The story's pictures, by the key its references hold.
    QStringList mediaNames(const QString &storyID) const override;
    void removeMediaNamed(const QString &storyID, const QString &name) override;

private:
    struct MediaEntry {
        QString storyID;
        QByteArray data;
    };

    QHash<QString, StoryDocument> m_documents;
    QHash<QString, MediaEntry> m_media;
    ImageDataLoader m_loadImageData;
    // Moves on with every delete and erase, so a picture whose load ends after one of them,
    // for its story or for all, is dropped instead of kept out of reach.
    quint64 m_eraseGeneration = 0;
    QHash<QString, quint64> m_deleteGenerations;
};

} // namespace tessary
