#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "GeneratedImage.h"
#include "LocalDataStoreHold.h"
#include "StoryDocument.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

// A story made ready to be saved: the document and, for a store that writes files, the text it
// writes, already checked to read back.
struct PreparedStorySave {
    StoryDocument document;
    QByteArray text;
};

// Where the stories workspace keeps its stories and their pictures: on disk
// (StoryLibraryStore), or in memory while private mode is on (PrivateStoryLibraryStore).
// Every operation runs on the main thread, but prepareSave, which may run on any. A store whose
// writes take long runs them off it, one at a time in the order asked (inWriteOrder); the
// *Apart steps wait for theirs without holding the interface thread.
class StoryLibraryStoring {
public:
    virtual ~StoryLibraryStoring() = default;

    // Every stored story that reads back whole and valid.
    virtual QList<StoryDocument> loadStories() = 0;
    // Replaces the story kept under the document's id.
    virtual void save(const StoryDocument &document) = 0;
    // The costly part of a save, off the interface thread (any thread, touching nothing of the
    // store): the store's encoding of the document, checked. Throws what save would throw for it.
    virtual PreparedStorySave prepareSave(StoryDocument document) const { return {std::move(document), {}}; }
    // The rest of a save: replaces the story kept under the document's id with what was prepared.
    virtual void savePrepared(const PreparedStorySave &prepared) { save(prepared.document); }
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
    // the id is among `listed` (the stories the caller lists) or anything is kept under it.
    // The pictures are checked, and the story rewritten and prepared for its save, off the
    // interface thread; before each picture and before the story is written `isCurrent` is
    // asked (StoryTransferError::staleOwner when it says no) and `cancellation` looked at. On
    // any failure after the identity check, whatever was stored for the story is removed.
    QCoro::Task<StoryDocument> importTransferred(StoryDocument document, QMap<QString, QByteArray> assets,
                                                 std::function<bool()> isCurrent, CancellationToken cancellation = {},
                                                 QSet<QString> listed = {});

    // Runs `write` (the store's own operations, nothing else) where and when this store's writes
    // run: after every write asked for before, on the writer of a store that has one (here, at
    // once); resumes on the interface thread with `write`'s error, if any.
    virtual QCoro::Task<> inWriteOrder(std::function<void()> write)
    {
        write();
        co_return;
    }
    // Returns once every write asked for so far is done.
    virtual void waitForWrites() {}
    // savePrepared, loadStories and removeUnnamedMedia in write order.
    QCoro::Task<> savePreparedApart(PreparedStorySave prepared);
    QCoro::Task<QList<StoryDocument>> loadStoriesApart();
    QCoro::Task<> removeUnnamedMediaApart(QList<StoryDocument> stories, QList<QByteArray> naming);
    // save (the document prepared on the writer too), deleteStory and removeMedia in write order,
    // each counted as under way from when it is asked for.
    QCoro::Task<> saveApart(StoryDocument document)
    {
        return writeApart([this, document = std::move(document)] { savePrepared(prepareSave(document)); });
    }
    QCoro::Task<> deleteStoryApart(QString storyID)
    {
        return writeApart([this, storyID = std::move(storyID)] { deleteStory(storyID); });
    }
    QCoro::Task<> removeMediaApart(QUrl url, QString storyID)
    {
        return writeApart([this, url = std::move(url), storyID = std::move(storyID)] { removeMedia(url, storyID); });
    }

    // Removes the pictures (and the temporary files of stores cut short) kept for `story` that
    // nothing names: neither the story (anywhere in its text) nor any of `naming` (the texts of
    // what else may name them, the illustration queue's entries). What a crash left behind;
    // never to be called while a picture may be stored and not yet named. A failure to remove
    // one leaves it for next time.
    void removeUnnamedMedia(const StoryDocument &story, const QList<QByteArray> &naming);

    // The local data cleanup's hold over this store's files: while it holds them every write
    // is refused with its sentence, and a write under way keeps them from being cleared.
    void shareCleanupHold(const LocalDataStoreHold &hold) { m_cleanupHold = hold; }

protected:
    // Runs `write` in write order, taking the cleanup's hold now: a cleanup that comes meanwhile
    // waits for it rather than refusing it once it is the writer's turn.
    QCoro::Task<> writeApart(std::function<void()> write);
    // Taken at the entry of every write into the store's files, kept until the write ends.
    std::optional<LocalDataStoreHold::Writer> beginWrite() const
    {
        if (!m_cleanupHold)
            return std::nullopt;
        return m_cleanupHold->beginWrite();
    }
    // beginWrite, or none while the cleanup holds the store.
    std::optional<LocalDataStoreHold::Writer> beginWriteIfOpen() const
    {
        if (!m_cleanupHold || m_cleanupHold->isHeld())
            return std::nullopt;
        try {
            return m_cleanupHold->beginWrite();
        } catch (const LocalDataStoreHeldError &) {
            return std::nullopt;
        }
    }

    // The story's pictures as this store keeps them, each by the name a reference to it holds;
    // none for a store that keeps none of its own.
    virtual QStringList mediaNames(const QString &) const { return {}; }
    virtual void removeMediaNamed(const QString &, const QString &) {}

private:
    std::optional<LocalDataStoreHold> m_cleanupHold;
};

} // namespace tessary
