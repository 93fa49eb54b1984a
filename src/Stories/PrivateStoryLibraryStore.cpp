#include "PrivateStoryLibraryStore.h"

#include "Cancellation.h"
#include "StoryMediaError.h"

#include <QCollator>
#include <QUuid>

#include <algorithm>

namespace tessary {

namespace {

using Case = StoryMediaError::Case;

QString mediaPrefix()
{
    return PrivateStoryLibraryStore::mediaScheme() + u':';
}

} // namespace

PrivateStoryLibraryStore::ImageDataLoader
PrivateStoryLibraryStore::defaultLoadImageData(IllustrationDownloadConfiguration download)
{
    return [download](GeneratedImage image) -> QCoro::Task<QByteArray> {
        if (image.data)
            co_return QByteArray(*image.data);
        if (!image.url || image.url->isLocalFile())
            throw StoryMediaError(Case::missingImageData);
        DownloadedIllustration downloaded = co_await downloadIllustration(*image.url, download);
        co_return std::move(downloaded.data);
    };
}

PrivateStoryLibraryStore::PrivateStoryLibraryStore(ImageDataLoader loadImageData)
    : m_loadImageData(std::move(loadImageData))
{}

QList<StoryDocument> PrivateStoryLibraryStore::loadStories()
{
    QList<StoryDocument> documents = m_documents.values();
    // The C locale collates by code point, with neither case folding nor numbers; file
    // browsers then sort as in English.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(documents.begin(), documents.end(), [&collator](const StoryDocument &a, const StoryDocument &b) {
        return collator.compare(a.title, b.title) < 0;
    });
    return documents;
}

void PrivateStoryLibraryStore::save(const StoryDocument &document)
{
    m_documents.insert(document.id, document);
}

void PrivateStoryLibraryStore::deleteStory(const QString &storyID)
{
    m_documents.remove(storyID);
    m_media.removeIf([&storyID](const auto &entry) { return entry.value().storyID == storyID; });
    ++m_deleteGenerations[storyID];
}

QCoro::Task<QUrl> PrivateStoryLibraryStore::storeIllustration(GeneratedImage image, QString storyID, QString)
{
    const quint64 eraseGeneration = m_eraseGeneration;
    const quint64 deleteGeneration = m_deleteGenerations.value(storyID);
    const std::optional<QString> declaredType = image.mimeType;
    const ImageDataLoader load = m_loadImageData;
    QByteArray bytes = co_await load(std::move(image));
    if (bytes.isEmpty() || bytes.size() > maximumStoryIllustrationBytes)
        throw StoryMediaError(Case::imageTooLarge);
    illustrationImageType(bytes, declaredType);
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Its story, or the whole library, went while the picture loaded: nothing could reach it.
    if (eraseGeneration != m_eraseGeneration || deleteGeneration != m_deleteGenerations.value(storyID))
        throw CancelledError();
    m_media.insert(key, MediaEntry{storyID, std::move(bytes)});
    co_return QUrl(mediaPrefix() + key);
}

void PrivateStoryLibraryStore::removeMedia(const QUrl &url, const QString &storyID)
{
    if (url.scheme() != mediaScheme())
        return;
    const QString key = url.toString().sliced(mediaPrefix().size());
    const auto entry = m_media.constFind(key);
    if (entry != m_media.cend() && entry->storyID == storyID)
        m_media.erase(entry);
}

void PrivateStoryLibraryStore::eraseAll()
{
    m_documents.clear();
    m_media.clear();
    ++m_eraseGeneration;
}

std::optional<QByteArray> PrivateStoryLibraryStore::mediaData(const QString &reference) const
{
    if (!reference.startsWith(mediaPrefix()))
        return std::nullopt;
    const auto entry = m_media.constFind(reference.sliced(mediaPrefix().size()));
    if (entry == m_media.cend())
        return std::nullopt;
    return entry->data;
}

bool PrivateStoryLibraryStore::holdsStory(const QString &storyID) const
{
    if (m_documents.contains(storyID))
        return true;
    return std::any_of(m_media.cbegin(), m_media.cend(),
                       [&](const MediaEntry &entry) { return entry.storyID == storyID; });
}

QStringList PrivateStoryLibraryStore::mediaNames(const QString &storyID) const
{
    QStringList names;
    for (auto it = m_media.cbegin(); it != m_media.cend(); ++it) {
        if (it->storyID == storyID)
            names.append(it.key());
    }
    return names;
}

void PrivateStoryLibraryStore::removeMediaNamed(const QString &storyID, const QString &name)
{
    const auto entry = m_media.constFind(name);
    if (entry != m_media.cend() && entry->storyID == storyID)
        m_media.erase(entry);
}

std::optional<QUrl> PrivateStoryLibraryStore::mediaFileURL(const QString &, const QString &) const
{
    return std::nullopt;
}

} // namespace tessary
