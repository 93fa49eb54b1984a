#include <QCoro/QCoroTask>

#include "BoundedStoryJSONReader.h"
#include "BackgroundWorkPool.h"
#include "EventLoop.h"
#include "ImageBytes.h"
#include "PortableStoryImages.h"
#include "StoryLibraryStoring.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"
#include "WorkElsewhere.h"

#include <QThreadPool>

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

// One costly step of the import on the shared pool, never on the interface thread; the import
// resumes from the event loop between steps.
WorkElsewhere backgroundStep(std::function<void()> work)
{
    return WorkElsewhere([](std::function<void()> job) { backgroundWorkPool()->start(std::move(job)); },
                         std::move(work));
}

QString referenceText(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

} // namespace

QCoro::Task<StoryDocument> StoryLibraryStoring::importTransferred(StoryDocument document,
                                                                  QMap<QString, QByteArray> assets,
                                                                  std::function<bool()> isCurrent,
                                                                  CancellationToken cancellation, QSet<QString> listed)
{
    // A file under the id that does not list (unreadable, invalid) is someone's story too:
    // saving would replace it and a rollback would delete it with its media.
    if (listed.contains(document.id) || holdsStory(document.id))
        throw StoryTransferError::invalid(u"A transferred story must have a new identity."_s);
    // One write from the first picture to the story, so the cleanup never takes half of it.
    const auto writing = beginWrite();

    const QString storyID = document.id;
    std::exception_ptr failure;
    try {
        QHash<QString, QString> references;
        // QMap iterates in ascending key order.
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
            checkStillWanted(isCurrent, cancellation);
            const QString key = it.key();
            const QByteArray picture = it.value();
            // A picture is decoded in full to prove it decodes. (Named, not made inside the
            // co_await: g++ 12 destroys what is made there twice.)
            WorkElsewhere check =
                backgroundStep([picture] { validateStoryImage(picture, std::nullopt, maximumSourceImageBytes); });
            co_await check;
            // The owner may have gone while the picture was checked.
            checkStillWanted(isCurrent, cancellation);
            GeneratedImage image;
            image.data = picture;
            image.mimeType = imageMIMEType(picture).value_or(u"image/png"_s);
            const QUrl stored = co_await storeIllustration(image, storyID, key);
            references.insert(u"nxasset:"_s + key, referenceText(stored));
        }
        // The story rewritten, decoded and encoded again for its save, which for a long story
        // takes longer than an interface may wait. Each form of it is let go once the next is
        // made, so a long story is held twice at most; without pictures nothing is rewritten.
        const auto prepared = std::make_shared<PreparedStorySave>();
        WorkElsewhere rewriting =
            backgroundStep([this, document = std::move(document), references, prepared]() mutable {
                if (!references.isEmpty()) {
                    QByteArray text;
                    {
                        const JSONValue::Object story = parseStoryJSONObject(document.encodedJSON());
                        text = json::encode(JSONValue(replaceMediaReferences(story, references)));
                    }
                    document = StoryDocument();
                    document = StoryDocument::decoded(text);
                }
                *prepared = prepareSave(std::move(document));
            });
        co_await rewriting;
        checkStillWanted(isCurrent, cancellation);
        QCoro::Task<> saving = savePreparedApart(*prepared);
        co_await std::move(saving);
        co_return prepared->document;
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
