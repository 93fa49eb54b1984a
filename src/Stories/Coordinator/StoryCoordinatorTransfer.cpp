// Stories in and out of the library: a story file read for import, previewed and stored as a
// new story; a story written as a playthrough; a recorded prefix branched into a new story.
// Reading a file, building an envelope, cutting a story and checking its pictures run on the
// thread pool; each result is taken back only while the workspace revision is the one the
// action began with.
#include "StoryCoordinator.h"

#include "BackgroundWorkPool.h"
#include "BoundedStoryJSONReader.h"
#include "FileSystemError.h"
#include "ImageExportFiles.h"
#include "PrivateFiles.h"
#include "JsonCoding.h"
#include "PortableStoryImages.h"
#include "PrivateStoryLibraryStore.h"
#include "StoryContinuationCheck.h"
#include "StoryContinuationOperations.h"
#include "StoryFileImport.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryLibraryStoring.h"
#include "StoryMechanicsReplay.h"
#include "StoryMediaReferences.h"
#include "StoryPlaythroughExport.h"
#include "StoryTransferError.h"
#include "StoryValueText.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

QString missingRecordedImageText()
{
    return u"A recorded image is missing or belongs to another story. Restore it before exporting or branching."_s;
}

QString newTransferIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// What a worker thread made, or how it failed.
template <typename T>
struct TransferWork {
    T value{};
    std::exception_ptr failure;
};

// Hands what a long story's steps leave behind (their futures keep a copy of each result) to a
// worker thread to free: freeing a long story's values takes longer than the interface waits.
template <typename... T>
void freeApart(T &&...values)
{
    backgroundWorkPool()->start([held = std::make_tuple(std::forward<T>(values)...)] {});
}

template <typename T, typename F>
TransferWork<T> runTransferWork(F &&work)
{
    TransferWork<T> outcome;
    try {
        outcome.value = work();
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

// Where each picture of a story is: bytes the library keeps in memory, or a file of the
// story's media folder, read later off the interface thread.
struct RecordedImageSources {
    QMap<QString, QByteArray> held;
    QMap<QString, QString> files;
};

RecordedImageSources recordedImageSources(const QStringList &references, const QString &storyID,
                                          const StoryLibraryStoring &library)
{
    RecordedImageSources sources;
    for (const QString &reference : references) {
        if (std::optional<QByteArray> data = library.mediaData(reference)) {
            sources.held.insert(reference, *data);
            continue;
        }
        const std::optional<QUrl> file = library.mediaFileURL(reference, storyID);
        if (!file)
            throw StoryTransferError::invalid(missingRecordedImageText());
        sources.files.insert(reference, file->toLocalFile());
    }
    return sources;
}

QByteArray readRecordedImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(u"read"_s, path, file.errorString());
    // Read, not mapped: a file cut short while mapped would end the program.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(u"read"_s, path, file.errorString());
    return bytes;
}

// Every picture by its reference. Safe on any thread.
QMap<QString, QByteArray> readRecordedImages(const RecordedImageSources &sources)
{
    QMap<QString, QByteArray> images = sources.held;
    for (auto it = sources.files.cbegin(); it != sources.files.cend(); ++it)
        images.insert(it.key(), readRecordedImage(it.value()));
    return images;
}

// The branch's pictures keyed by their digest, once each, and its references pointed at them.
struct DigestedBranch {
    StoryDocument branch;
    QMap<QString, QByteArray> assets;
};

DigestedBranch digestedBranch(const StoryDocument &branch, const QMap<QString, QByteArray> &images)
{
    DigestedBranch result;
    QHash<QString, QString> references;
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        validateStoryImage(it.value(), std::nullopt, maximumSourceImageBytes);
        const QString key = u"sha256:"_s + sha256HexDigest(it.value());
        result.assets.insert(key, it.value());
        references.insert(it.key(), u"nxasset:"_s + key);
    }
    const JSONValue::Object story = replaceMediaReferences(parseStoryJSONObject(branch.encodedJSON()), references);
    result.branch = StoryDocument::decoded(json::encode(JSONValue(story)));
    return result;
}

struct ReadImport {
    StoryTransferImport import;
    StoryCompatibilityReport report;
};

struct CutBranch {
    StoryDocument branch;
    QStringList references;
};

} // namespace

std::shared_ptr<StoryLibraryStoring> StoryCoordinator::activeLibrary() const
{
    if (m_privateStore)
        return m_privateStore;
    return m_configuration.store;
}

void StoryCoordinator::setTransferring(bool on)
{
    assign(m_isTransferring, on, StoryCoordinatorField::isTransferring);
}

QString StoryCoordinator::makeCopyTitle(const QString &title) const
{
    QSet<QString> taken;
    taken.reserve(m_documents.size());
    for (const StoryDocument &story : m_documents)
        taken.insert(story.title.toLower());
    if (!taken.contains(title.toLower()))
        return title;
    // The first copy is "(copy)", the next "(copy 2)": there is no copy 1.
    for (qint64 n = 1;; ++n) {
        const QString candidate = title + (n == 1 ? u" (copy)"_s : u" (copy "_s + QString::number(n) + u')');
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

StoryDocument StoryCoordinator::makeTransferProvenance(const StoryDocument &document, const QString &title,
                                                       const QString &sourceApp)
{
    StoryDocument copy = document;
    const QString sourceID = document.id;
    copy.id = newTransferIdentifier();
    copy.title = title;
    copy.facts.title = title;
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    copy.createdAt = now;
    copy.updatedAt = now;
    copy.extensions.insert(u"transferProvenance"_s, JSONValue(JSONValue::Object{
                                                        {u"sourceApp"_s, JSONValue(sourceApp)},
                                                        {u"sourceStoryID"_s, JSONValue(sourceID)},
                                                    }));
    copy.extensions.remove(u"standalone"_s);
    // Derived from the old id, a character keeps its id in every later copy of the copy.
    for (qsizetype n = 0; n < copy.authorCast.size(); ++n) {
        StoryCastMember &member = copy.authorCast[n];
        member.extensions.insert(u"tessary.characterID"_s,
                                 JSONValue(storyCharacterID(member.name, member.extensions, sourceID, n)));
    }
    for (StoryScene &scene : copy.scenes)
        scene.requestId = newTransferIdentifier();
    return copy;
}

QCoro::Task<StoryImportPreviewPresentation> StoryCoordinator::prepareImport(QUrl file)
{
    QPointer<StoryCoordinator> self(this);
    const QUuid expected = m_workspaceRevision;
    // The check of a long story takes seconds: it runs beside the reading, not here.
    const std::function<StoryCompatibilityReport(const StoryDocument &)> continuation =
        m_configuration.checks.continuation;
    auto reading = [file, continuation] {
        return runTransferWork<ReadImport>([&] {
            ReadImport read;
            read.import = openStoryFile(file);
            read.report = continuation(read.import.document);
            return read;
        });
    };
    QFuture<TransferWork<ReadImport>> future = QtConcurrent::run(backgroundWorkPool(), reading);
    TransferWork<ReadImport> outcome = co_await future;
    if (!self)
        throw StoryTransferError::staleOwner();
    if (m_transferResumed)
        m_transferResumed();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if (m_workspaceRevision != expected)
        throw StoryTransferError::staleOwner();
    m_preparedImport = std::make_shared<const StoryTransferImport>(outcome.value.import);
    m_importRevision = expected;
    co_return StoryImportPreviewPresentation::make(outcome.value.import, outcome.value.report);
}

QCoro::Task<bool> StoryCoordinator::commitImport()
{
    const LocalDataStoreHold::Writer writing = m_cleanupHold.beginWrite();
    if (!isIdle() || !m_preparedImport || !m_importRevision)
        throw StoryTransferError::invalid(u"Finish the current operation before importing this copy."_s);
    if (*m_importRevision != m_workspaceRevision)
        throw StoryTransferError::staleOwner();
    QPointer<StoryCoordinator> self(this);
    const QUuid expected = *m_importRevision;
    const std::shared_ptr<const StoryTransferImport> prepared = m_preparedImport;
    setTransferring(true);
    auto done = qScopeGuard([self] {
        if (self)
            self->setTransferring(false);
    });

    const StoryDocument copy =
        makeTransferProvenance(prepared->document, makeCopyTitle(prepared->document.title), prepared->sourceFormat);
    // A fresh continuation check decides whether the copy may be continued.
    auto stamping = [copy, format = prepared->sourceFormat] {
        return runTransferWork<StoryDocument>(
            [&] { return makeTransferPolicy(copy, format, continuationOperations()); });
    };
    QFuture<TransferWork<StoryDocument>> future = QtConcurrent::run(backgroundWorkPool(), stamping);
    TransferWork<StoryDocument> stamped = co_await future;
    if (!self)
        throw StoryTransferError::staleOwner();
    if (m_transferResumed)
        m_transferResumed();
    if (stamped.failure)
        std::rethrow_exception(stamped.failure);
    if (m_workspaceRevision != expected)
        throw StoryTransferError::staleOwner();
    const bool stored = co_await storeTransferredCopy(stamped.value, prepared->assets, activeLibrary(), expected, true);
    co_return stored;
}

void StoryCoordinator::cancelImport()
{
    m_preparedImport.reset();
    m_importRevision.reset();
}

QCoro::Task<bool> StoryCoordinator::storeTransferredCopy(StoryDocument copy, QMap<QString, QByteArray> assets,
                                                         std::shared_ptr<StoryLibraryStoring> library, QUuid expected,
                                                         bool clearsErrorMessage)
{
    QPointer<StoryCoordinator> self(this);
    setTransferring(true);
    // The library asks between its steps; the check must not keep the coordinator alive.
    std::function<bool()> isCurrent = [self, expected] { return self && self->m_workspaceRevision == expected; };
    StoryDocument stored;
    std::exception_ptr failure;
    try {
        QSet<QString> listed;
        for (const StoryDocument &story : std::as_const(m_documents))
            listed.insert(story.id);
        stored =
            co_await library->importTransferred(std::move(copy), std::move(assets), isCurrent, {}, std::move(listed));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && m_transferResumed)
        m_transferResumed();
    if (failure) {
        if (self)
            setTransferring(false);
        std::rethrow_exception(failure);
    }
    if (!self || m_workspaceRevision != expected) {
        // No orphan stays in a library that changed meanwhile.
        try {
            library->deleteStory(stored.id);
        } catch (...) {
        }
        if (self)
            setTransferring(false);
        throw StoryTransferError::staleOwner();
    }
    QList<StoryDocument> documents = m_documents;
    documents.prepend(stored);
    setDocuments(documents);
    setSelectedStoryID(stored.id);
    if (clearsErrorMessage)
        setErrorMessage(std::nullopt);
    setLibrarySearch(QString());
    invalidateCaches();
    setTransferring(false);
    co_return true;
}

QCoro::Task<> StoryCoordinator::exportPlaythrough(QUrl file, QUuid revision)
{
    if (revision != m_workspaceRevision || !selectedDocument())
        throw StoryTransferError::staleOwner();
    QPointer<StoryCoordinator> self(this);
    const StoryDocument story = *selectedDocument();
    const std::shared_ptr<StoryLibraryStoring> library = activeLibrary();
    const RecordedImageSources sources = recordedImageSources(story.mediaReferences(), story.id, *library);
    const QDateTime exportedAt = QDateTime::currentDateTimeUtc();
    auto building = [story, sources, exportedAt] {
        return runTransferWork<QByteArray>([&] {
            const QMap<QString, QByteArray> images = readRecordedImages(sources);
            const StoryPictureLoader lookup = [&images](const QString &reference) -> std::optional<QByteArray> {
                const auto found = images.constFind(reference);
                return found == images.cend() ? std::nullopt : std::optional(*found);
            };
            return tessary::exportPlaythrough(story, lookup, exportedAt);
        });
    };
    QFuture<TransferWork<QByteArray>> future = QtConcurrent::run(backgroundWorkPool(), building);
    TransferWork<QByteArray> envelope = co_await future;
    if (!self)
        throw StoryTransferError::staleOwner();
    if (m_transferResumed)
        m_transferResumed();
    if (envelope.failure)
        std::rethrow_exception(envelope.failure);
    if (m_workspaceRevision != revision)
        throw StoryTransferError::staleOwner();
    if (!file.isLocalFile())
        throw ExportFileError(u"The destination is not a file on this computer."_s);
    // Through a temporary file and a rename, every write's result checked: a failed or cut
    // write leaves what was there and no partial file.
    PrivateFiles::writeAtomically(file.toLocalFile(), {QByteArrayView(envelope.value)});
}

QCoro::Task<bool> StoryCoordinator::branchStory(qsizetype sceneCount, QString title, QUuid revision)
{
    const LocalDataStoreHold::Writer writing = m_cleanupHold.beginWrite();
    requireEditable(revision, false);
    const StoryDocument *selected = selectedDocument();
    if (!selected || sceneCount <= 0 || sceneCount > selected->scenes.size())
        throw StoryTransferError::invalid(u"Choose a recorded scene to branch from."_s);
    const StoryDocument source = *selected;
    if (source.isReadOnlySource())
        throw StoryTransferError::invalid(u"This source remains read-only. Reading and export are available."_s);

    QPointer<StoryCoordinator> self(this);
    const QString trimmed = title.trimmed();
    const QString branchTitle = trimmed.isEmpty() ? makeCopyTitle(source.title + u" branch"_s) : trimmed;
    // The cut and its checks take seconds for a long story; nothing else may start meanwhile.
    setTransferring(true);
    auto done = qScopeGuard([self] {
        if (self)
            self->setTransferring(false);
    });

    const std::function<StoryCompatibilityReport(const StoryDocument &)> continuation =
        m_configuration.checks.continuation;
    auto cutting = [source, sceneCount, branchTitle, continuation] {
        return runTransferWork<CutBranch>([&] {
            StoryDocument copy = source;
            copy.extensions.remove(u"transferPolicy"_s);
            const StoryDocument cut = branchDocument(copy, sceneCount);
            const QStringList reasons = continuation(cut).reasons;
            if (!reasons.isEmpty())
                throw StoryTransferError::invalid(reasons.join(u' '));
            CutBranch result;
            result.branch = makeTransferProvenance(cut, branchTitle, u"Branch"_s);
            result.branch.extensions.insert(u"branchedFrom"_s, JSONValue(JSONValue::Object{
                                                                   {u"storyID"_s, JSONValue(source.id)},
                                                                   {u"sceneCount"_s, JSONValue(double(sceneCount))},
                                                               }));
            result.branch.extensions.insert(u"transferPolicy"_s, JSONValue(JSONValue::Object{
                                                                     {u"version"_s, JSONValue(1)},
                                                                     {u"generation"_s, JSONValue(u"manual"_s)},
                                                                     {u"readOnly"_s, JSONValue(false)},
                                                                     {u"sourceFormat"_s, JSONValue(u"Branch"_s)},
                                                                 }));
            result.references = result.branch.mediaReferences();
            return result;
        });
    };
    QFuture<TransferWork<CutBranch>> cutFuture = QtConcurrent::run(backgroundWorkPool(), std::move(cutting));
    TransferWork<CutBranch> cut = co_await cutFuture;
    if (!self)
        throw StoryTransferError::staleOwner();
    if (m_transferResumed)
        m_transferResumed();
    if (cut.failure)
        std::rethrow_exception(cut.failure);
    if (m_workspaceRevision != revision)
        throw StoryTransferError::staleOwner();

    // The branch still names the source's stored pictures.
    const RecordedImageSources sources = recordedImageSources(cut.value.references, source.id, *activeLibrary());
    // The cut goes with the work: a long story's values are freed on a worker thread too.
    auto digesting = [branch = std::move(cut.value.branch), sources] {
        return runTransferWork<DigestedBranch>([&] { return digestedBranch(branch, readRecordedImages(sources)); });
    };
    QFuture<TransferWork<DigestedBranch>> digestFuture = QtConcurrent::run(backgroundWorkPool(), std::move(digesting));
    TransferWork<DigestedBranch> digested = co_await digestFuture;
    if (!self)
        throw StoryTransferError::staleOwner();
    if (m_transferResumed)
        m_transferResumed();
    if (digested.failure)
        std::rethrow_exception(digested.failure);
    if (m_workspaceRevision != revision)
        throw StoryTransferError::staleOwner();

    const bool stored = co_await storeTransferredCopy(
        std::move(digested.value.branch), std::move(digested.value.assets), activeLibrary(), revision, false);
    freeApart(std::move(cutFuture), std::move(digestFuture));
    co_return stored;
}

} // namespace tessary
