// What a crash leaves in a story's media: pictures stored for a scene or an edit that was never
// saved, temporary files of a write cut short. One step for every store.
#include "StoryLibraryStoring.h"

#include <QHash>

#include <algorithm>
#include <memory>

namespace tessary {

namespace {

constexpr qsizetype uuidLength = 36;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether `text` holds a UUID's 8-4-4-4-12 hex digits at `at`.
bool isUUIDAt(QByteArrayView text, qsizetype at)
{
    if (at < 0 || at + uuidLength > text.size())
        return false;
    for (qsizetype i = 0; i < uuidLength; ++i) {
        const char c = text[at + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !isHexDigit(c))
            return false;
    }
    return true;
}

// The first UUID in `text`; -1 when there is none.
qsizetype firstUUID(QByteArrayView text)
{
    for (qsizetype at = 0; at + uuidLength <= text.size(); ++at) {
        if (isUUIDAt(text, at))
            return at;
    }
    return -1;
}

// Where each UUID stands in a text, found in one pass over it. A hex run longer than a UUID
// holds one at each offset that reads as one, so every start is tried: at most 36 steps a byte.
class UUIDIndex {
public:
    explicit UUIDIndex(QByteArrayView text)
        : m_text(text)
    {
        for (qsizetype at = 0; at + uuidLength <= text.size(); ++at) {
            // A UUID starts with 8 hex digits and a dash: most starts fail at the first byte.
            if (isHexDigit(text[at]) && text[at + 8] == '-' && isUUIDAt(text, at))
                m_positions[text.sliced(at, uuidLength)].append(at);
        }
    }

    // Whether `name`, whose UUID starts at `uuidAt`, is written anywhere in the text.
    bool contains(QByteArrayView name, qsizetype uuidAt) const
    {
        const auto found = m_positions.constFind(name.sliced(uuidAt, uuidLength));
        if (found == m_positions.cend())
            return false;
        for (const qsizetype at : *found) {
            const qsizetype start = at - uuidAt;
            if (start >= 0 && start + name.size() <= m_text.size() && m_text.sliced(start, name.size()) == name)
                return true;
        }
        return false;
    }

private:
    QByteArrayView m_text;
    QHash<QByteArrayView, QList<qsizetype>> m_positions;
};

} // namespace

void StoryLibraryStoring::removeUnnamedMedia(const StoryDocument &story, const QList<QByteArray> &naming)
{
    const QStringList names = mediaNames(story.id);
    if (names.isEmpty())
        return;
    // A name found anywhere in a text, whatever field holds it, is kept. Every picture's name
    // holds a UUID, so the texts are read once, each UUID in them indexed, and a name is looked
    // for only where its UUID stands: linear in the texts' length and the names'. A name with no
    // UUID (not one of ours) is searched for in full.
    const QByteArray text = story.encodedJSON();
    QList<QByteArrayView> texts{QByteArrayView(text)};
    for (const QByteArray &other : naming)
        texts.append(QByteArrayView(other));
    std::vector<UUIDIndex> indexes;
    indexes.reserve(size_t(texts.size()));
    for (const QByteArrayView each : std::as_const(texts))
        indexes.emplace_back(each);
    for (const QString &name : names) {
        const QByteArray encoded = name.toUtf8();
        const qsizetype uuidAt = firstUUID(encoded);
        const bool named = uuidAt >= 0
                               ? std::any_of(indexes.cbegin(), indexes.cend(),
                                             [&](const UUIDIndex &index) { return index.contains(encoded, uuidAt); })
                               : std::any_of(texts.cbegin(), texts.cend(),
                                             [&](const QByteArrayView each) { return each.contains(encoded); });
        if (named)
            continue;
        try {
            removeMediaNamed(story.id, name);
        } catch (const std::exception &) {
            // Left for the next sweep.
        }
    }
}

// Each task is named, not made inside the co_await: g++ 12 destroys what is made there twice.

QCoro::Task<> StoryLibraryStoring::savePreparedApart(PreparedStorySave prepared)
{
    // Counted as under way from when it is asked for, so a cleanup that comes meanwhile waits for
    // it rather than refusing it once it is the writer's turn.
    auto asked = std::make_shared<std::optional<LocalDataStoreHold::Writer>>(beginWrite());
    std::function<void()> write = [this, asked, prepared = std::move(prepared)] {
        savePrepared(prepared);
        asked->reset();
    };
    QCoro::Task<> writing = inWriteOrder(std::move(write));
    co_await std::move(writing);
}

QCoro::Task<> StoryLibraryStoring::writeApart(std::function<void()> write)
{
    auto asked = std::make_shared<std::optional<LocalDataStoreHold::Writer>>(beginWrite());
    std::function<void()> ordered = [asked, write = std::move(write)] {
        write();
        asked->reset();
    };
    QCoro::Task<> writing = inWriteOrder(std::move(ordered));
    co_await std::move(writing);
}

QCoro::Task<QList<StoryDocument>> StoryLibraryStoring::loadStoriesApart()
{
    // The listing removes what saves cut short left behind: counted as under way from when it
    // is asked for, like every write, so the cleanup waits for it before it checks and holds.
    // Asked for while held, it reads as before and is not counted.
    auto asked = std::make_shared<std::optional<LocalDataStoreHold::Writer>>(beginWriteIfOpen());
    // Filled on the writer's thread, read here once it is done.
    const auto stories = std::make_shared<QList<StoryDocument>>();
    std::function<void()> read = [this, stories, asked] {
        *stories = loadStories();
        asked->reset();
    };
    QCoro::Task<> reading = inWriteOrder(std::move(read));
    co_await std::move(reading);
    co_return std::move(*stories);
}

QCoro::Task<> StoryLibraryStoring::removeUnnamedMediaApart(QList<StoryDocument> stories, QList<QByteArray> naming)
{
    // Counted from when it is asked for too; asked for while held, each removal is refused.
    auto asked = std::make_shared<std::optional<LocalDataStoreHold::Writer>>(beginWriteIfOpen());
    std::function<void()> sweep = [this, asked, stories = std::move(stories), naming = std::move(naming)] {
        for (const StoryDocument &story : stories)
            removeUnnamedMedia(story, naming);
        asked->reset();
    };
    QCoro::Task<> sweeping = inWriteOrder(std::move(sweep));
    co_await std::move(sweeping);
}

} // namespace tessary
