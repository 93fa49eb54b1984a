#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "GeneratedImage.h"
#include "StoryDocument.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

// Where the stories workspace keeps its stories and their pictures: on disk
// (StoryLibraryStore), or in memory while private mode is on (PrivateStoryLibraryStore).
// Every operation runs on the main thread.
class StoryLibraryStoring {
public:
    virtual ~StoryLibraryStoring() = default;

    // Every stored story that reads back whole and valid.
    virtual QList<StoryDocument> loadStories() = 0;
    // Replaces the story kept under the document's id.
    virtual void save(const StoryDocument &document) = 0;
    // Removes the story and its pictures; an unknown id does nothing. (`delete` is a keyword.)
    virtual void deleteStory(const QString &storyID) = 0;
    // Keeps a scene's picture and returns the URL the scene records.
    virtual QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) = 0;
    // Removes one picture of the story.
    virtual void removeMedia(const QUrl &url, const QString &storyID) = 0;
    // Removes every story and picture.
    virtual void eraseAll() = 0;
    // The bytes of a picture kept in memory under `reference`.
    virtual std::optional<QByteArray> mediaData(const QString &reference) const = 0;
    // The file of a picture on disk, when `path` names a usable one in the story's media folder.
    virtual std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const = 0;
    // Whether anything is kept under the story's id (its story file or its media folder on
    // disk), whether or not it reads back.
    virtual bool holdsStory(const QString &storyID) const = 0;

    // Stores a story that came from a file as a new story: its pictures (`assets`, by asset key,
    // in ascending key order) as the story's media, its "nxasset:" references pointed at them,
    // then the story itself. Refused with "A transferred story must have a new identity." when
    // the id is listed or anything is kept under it. The pictures are checked off the
    // interface thread; before each picture and before the story is written `isCurrent` is
    // asked (StoryTransferError::staleOwner when it says no) and `cancellation` looked at. On
    // any failure after the identity check, whatever was stored for the story is removed.
    QCoro::Task<StoryDocument> importTransferred(StoryDocument document, QMap<QString, QByteArray> assets,
                                                 std::function<bool()> isCurrent, CancellationToken cancellation = {});
};

} // namespace tessary
