#include "StoryContentBound.h"

#include "BoundedStoryJSONReader.h"
#include "ProviderText.h"
#include "StoryFileImport.h"
#include "StoryTransferError.h"

#include <QSet>
#include <QString>

#include <array>
#include <vector>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// The three places a form may hold its story: the story object itself (A), a playthrough's
// "story" (B), a draft's "draft" (C).
enum Candidate : unsigned { story = 1, playthroughStory = 2, draftStory = 4 };
constexpr std::array<Candidate, 3> candidates{story, playthroughStory, draftStory};

int indexOf(Candidate candidate)
{
    return candidate == story ? 0 : candidate == playthroughStory ? 1 : 2;
}

// The members of a story object that the mapping removes or may replace by something smaller;
// what a playthrough's story and a draft's story lose besides.
const QSet<QString> &replacedStoryKeys()
{
    static const QSet<QString> keys{u"vars"_s,
                                    u"cast"_s,
                                    u"premise"_s,
                                    u"_draft"_s,
                                    u"_storyId"_s,
                                    u"portraitAssets"_s,
                                    u"sceneCharacterEncoding"_s,
                                    u"schemaVersion"_s,
                                    u"title"_s};
    return keys;
}

bool isReplacedKey(Candidate candidate, const QString &key)
{
    if (replacedStoryKeys().contains(key))
        return true;
    if (candidate == playthroughStory)
        return key == u"transferProvenance"_s;
    if (candidate == draftStory)
        return key == u"scenes"_s || key == u"draft"_s;
    return false;
}

// The change markers of a scene's characters, removed when the characters are expanded.
bool isCharacterChangeMarker(const QString &key)
{
    return key == u"_d"_s || key == u"_x"_s || key == u"_o"_s;
}

// "nxasset:sha256:" and 64 hexadecimal digits: what an inline picture becomes.
constexpr qint64 portableReferenceLength = 79;

class ContentMeter final : public BoundedJSONScanner {
public:
    explicit ContentMeter(bool edition)
        : m_edition(edition)
    {}

    std::optional<qint64> bound() const
    {
        if (!m_storyRead)
            return std::nullopt;
        Candidate form = story;
        if (m_format == u"narvex-playthrough"_s)
            form = playthroughStory;
        else if (m_format == u"narvex-draft"_s)
            form = draftStory;
        else if (m_format)
            return std::nullopt;
        return m_rootSizes[size_t(indexOf(form))];
    }

    void containerStarted(bool isObject) override
    {
        m_readsFormat = false;
        Frame frame;
        frame.isObject = isObject;
        if (m_frames.empty()) {
            frame.role = m_edition ? Role::payload : Role::story;
            frame.rootOf = m_edition ? 0 : story;
            frame.counts = frame.rootOf;
        } else {
            const Frame &parent = m_frames.back();
            frame.role = parent.childRole;
            frame.rootOf = parent.childRootOf;
            frame.counts = parent.childCounts | parent.childRootOf;
        }
        if (!isObject) {
            frame.rootOf = 0;
            frame.childCounts = frame.counts;
        }
        add(frame, frame.counts, 2);
        m_frames.push_back(frame);
    }

    void containerEnded() override
    {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        for (Candidate candidate : candidates) {
            if (frame.isObject && (frame.rootOf & candidate)) {
                m_rootSizes[size_t(indexOf(candidate))] = frame.sizes[size_t(indexOf(candidate))];
                if (candidate == story)
                    m_storyRead = true;
            }
        }
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        for (Candidate candidate : candidates) {
            if (parent.childCounts & candidate)
                parent.sizes[size_t(indexOf(candidate))] += frame.sizes[size_t(indexOf(candidate))];
        }
        valueEnded(parent);
    }

    void keyRead(const QString &key) override
    {
        Frame &frame = m_frames.back();
        unsigned counts = isCharacterChangeMarker(key) ? 0 : frame.counts;
        for (Candidate candidate : candidates) {
            if ((frame.rootOf & candidate) && isReplacedKey(candidate, key))
                counts &= ~unsigned(candidate);
        }
        frame.childCounts = counts;
        frame.childRootOf = 0;
        frame.childRole = Role::inner;
        if (frame.role == Role::payload && key == u"story"_s) {
            frame.childRootOf = story;
            frame.childRole = Role::story;
        } else if (frame.role == Role::story && key == u"story"_s) {
            frame.childRootOf = playthroughStory;
        } else if (frame.role == Role::story && key == u"draft"_s) {
            frame.childRootOf = draftStory;
        }
        m_readsFormat = frame.role == Role::story && key == u"format"_s;
        add(frame, counts, providertext::utf8Length(key) + 3);
    }

    void stringRead(const QString &text) override
    {
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        if (m_readsFormat)
            m_format = text;
        qint64 length = providertext::utf8Length(text);
        if (text.startsWith(u"data:"_s))
            length = std::min(length, portableReferenceLength);
        add(parent, parent.childCounts, length + 2);
        valueEnded(parent);
    }

    void scalarRead(QByteArrayView text) override
    {
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        add(parent, parent.childCounts, text == "true" || text == "false" || text == "null" ? 4 : 1);
        valueEnded(parent);
    }

private:
    enum class Role { payload, story, inner };
    struct Frame {
        bool isObject = false;
        Role role = Role::inner;
        unsigned counts = 0; // the candidates whose story holds this container
        unsigned rootOf = 0; // the candidates whose story this container is
        std::array<qint64, 3> sizes{};
        // For the value being read: where it counts, whose story it is, its role.
        unsigned childCounts = 0;
        unsigned childRootOf = 0;
        Role childRole = Role::inner;
    };

    static void add(Frame &frame, unsigned counts, qint64 bytes)
    {
        for (Candidate candidate : candidates) {
            if (counts & candidate)
                frame.sizes[size_t(indexOf(candidate))] += bytes;
        }
    }

    void valueEnded(Frame &parent)
    {
        m_readsFormat = false;
        if (parent.isObject) {
            parent.childCounts = 0;
            parent.childRootOf = 0;
            parent.childRole = Role::inner;
        }
    }

    bool m_edition;
    std::vector<Frame> m_frames;
    std::array<std::optional<qint64>, 3> m_rootSizes;
    std::optional<QString> m_format;
    bool m_readsFormat = false;
    bool m_storyRead = false;
};

} // namespace

std::optional<qint64> storyContentBound(QByteArrayView text, bool edition)
{
    ContentMeter meter(edition);
    scanStoryJSONObject(text, meter);
    return meter.bound();
}

void checkStoryContentLimit(QByteArrayView text, bool edition)
{
    const std::optional<qint64> bound = storyContentBound(text, edition);
    if (bound && *bound > maximumStoryMetadataBytes)
        throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);
}

} // namespace tessary
