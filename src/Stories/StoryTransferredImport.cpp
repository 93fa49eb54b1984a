#include <QCoro/QCoroTask>

#include "BoundedStoryJSONReader.h"
#include "ImageBytes.h"
#include "PortableStoryImages.h"
#include "StoryLibraryStoring.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

void checkStillWanted(const std::function<bool()> &isCurrent, const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    if (isCurrent && !isCurrent())
        throw StoryTransferError::staleOwner();
}

// A picture is decoded in full to prove it decodes: never on the interface thread.
QCoro::Task<> validateInBackground(QByteArray picture)
{
    auto check = [picture]() -> std::exception_ptr {
        try {
            validateStoryImage(picture, std::nullopt, maximumSourceImageBytes);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> checking = QtConcurrent::run(check);
    const std::exception_ptr failure = co_await checking;
    if (failure)
        std::rethrow_exception(failure);
}

QString referenceText(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

} // namespace

QCoro::Task<StoryDocument> StoryLibraryStoring::importTransferred(StoryDocument document,
                                                                  QMap<QString, QByteArray> assets,
                                                                  std::function<bool()> isCurrent,
                                                                  CancellationToken cancellation)
{
    // A file under the id that does not list (unreadable, invalid) is someone's story too:
    // saving would replace it and a rollback would delete it with its media.
    const QList<StoryDocument> listed = loadStories();
    const bool listedAlready = std::any_of(listed.cbegin(), listed.cend(),
                                           [&](const StoryDocument &story) { return story.id == document.id; });
    if (listedAlready || holdsStory(document.id))
        throw StoryTransferError::invalid(u"A transferred story must have a new identity."_s);

    const QString storyID = document.id;
    std::exception_ptr failure;
    try {
        QHash<QString, QString> references;
        // QMap iterates in ascending key order.
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
            checkStillWanted(isCurrent, cancellation);
            const QString key = it.key();
            const QByteArray picture = it.value();
            co_await validateInBackground(picture);
            // The owner may have gone while the picture was checked.
            checkStillWanted(isCurrent, cancellation);
            GeneratedImage image;
            image.data = picture;
            image.mimeType = imageMIMEType(picture).value_or(u"image/png"_s);
            const QUrl stored = co_await storeIllustration(image, storyID, key);
            references.insert(u"nxasset:"_s + key, referenceText(stored));
        }
        checkStillWanted(isCurrent, cancellation);
        const JSONValue::Object story = parseStoryJSONObject(document.encodedJSON());
        const JSONValue::Object rewritten = replaceMediaReferences(story, references);
        StoryDocument imported = StoryDocument::decoded(json::encode(JSONValue(rewritten)));
        save(imported);
        co_return imported;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        deleteStory(storyID);
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

} // namespace tessary
