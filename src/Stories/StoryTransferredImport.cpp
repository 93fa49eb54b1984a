#include <QCoro/QCoroTask>

#include "BoundedStoryJSONReader.h"
#include "EventLoop.h"
#include "ImageBytes.h"
#include "PortableStoryImages.h"
#include "StoryLibraryStoring.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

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

// A picture is decoded in full to prove it decodes: never on the interface thread. The
// import always resumes from the event loop, so the interface gets a turn between pictures
// however fast each check is.
class BackgroundImageCheck {
public:
    explicit BackgroundImageCheck(QByteArray picture)
        : m_state(std::make_shared<State>())
    {
        m_state->picture = std::move(picture);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The awaiter may be copied (g++ 12): everything lives behind the shared state.
        std::shared_ptr<State> state = m_state;
        state->waiter = waiter;
        QThreadPool::globalInstance()->start([state] {
            try {
                validateStoryImage(state->picture, std::nullopt, maximumSourceImageBytes);
            } catch (...) {
                state->failure = std::current_exception();
            }
            resumeFromEventLoop(state->waiter);
        });
    }

    void await_resume() const
    {
        if (m_state->failure)
            std::rethrow_exception(m_state->failure);
    }

private:
    struct State {
        QByteArray picture;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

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
            co_await BackgroundImageCheck(picture);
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
