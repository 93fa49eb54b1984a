/*
 * Works out, in one pass over a story text and without building it, the least size its story can
 * have once mapped, and refuses a text whose least size is over the limit. The scanner reports
 * containers, keys and scalars to a meter that keeps a stack of frames; sizes gather in the
 * innermost frame and move to its parent when a container ends. Because "format" may come after
 * the story it describes, the three candidate stories are sized side by side and the choice is
 * made at the end.
 */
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
    // Dropped keys count nothing; `keyRead` sets only "premise", "cast" and "title" aside in slots
    // of their own. A key listed here by mistake lowers the bound, while a key left out that the
    // mapping drops would raise it above the real size.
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

// The sizes a scan keeps for each candidate: its story's members (the main slot), and members
// the mapping keeps only in some stories, kept apart until the story's end tells: "premise"
// (the opening when there is none), "cast" (the authored cast when there is none) and "title"
// (when it is a string).
enum Slot : int { mainSlot = 0, premiseSlot = 1, castSlot = 2, titleSlot = 3 };
constexpr int slotCount = 4;

unsigned bit(Candidate candidate, Slot slot)
{
    // Slots are groups of three bits, one per candidate, matching the index `3 * slot +
    // indexOf(candidate)` in a frame's sizes. For a playthrough's cast this is 2 << 6 = 128, bit
    // 7, and 3 * 2 + 1 = 7.
    return unsigned(candidate) << (3 * slot);
}

// The sizes of `key` + quotes + colon in the mapped story: the members a deferred one becomes.
constexpr qint64 openingMember = 7 + 3;
constexpr qint64 authorCastMember = 10 + 3;
constexpr qint64 titleMember = 5 + 3;
constexpr qint64 transferProvenanceMember = 18 + 3;

class ContentMeter final : public BoundedJSONScanner {
public:
    explicit ContentMeter(bool edition)
        : m_edition(edition)
    {}

    StoryContentMeasure measure() const
    {
        StoryContentMeasure measure;
        measure.draftScenes = m_draftScenes;
        Candidate candidate = story;
        if (m_format == u"narvex-playthrough"_s) {
            measure.form = StoryTextForm::playthrough;
            candidate = playthroughStory;
        } else if (m_format == u"narvex-draft"_s) {
            measure.form = StoryTextForm::draft;
            candidate = draftStory;
        } else if (m_format) {
            // A "format" string that names neither form gives no bound. One that is not a string
            // never sets `m_format`, so the text is taken as a plain story.
            measure.form = StoryTextForm::unsupported;
            return measure;
        }
        if (!m_storyRead)
            return measure;
        // Still empty when the form's story was missing or not an object.
        measure.bound = m_rootSizes[size_t(indexOf(candidate))];
        if (measure.bound && candidate == playthroughStory)
            *measure.bound += m_envelopeProvenance;
        return measure;
    }

    void containerStarted(bool isObject) override
    {
        m_readsFormat = false;
        Frame frame;
        frame.isObject = isObject;
        if (m_frames.empty()) {
            // An edition's payload counts for no candidate; counting starts at its "story".
            frame.role = m_edition ? Role::payload : Role::story;
            frame.rootOf = m_edition ? 0 : story;
            frame.counts = frame.rootOf;
        } else {
            Frame &parent = m_frames.back();
            frame.role = parent.childRole;
            frame.rootOf = parent.childRootOf;
            // A playthrough's story counts for the outer object and for itself, 1 | 2 = 3, but
            // passes only the outer share up when it ends, since the parent's `childCounts` lacks
            // the second bit.
            frame.counts = parent.childCounts | parent.childRootOf;
            frame.draftScenes = parent.childIsDraftScenes && !isObject;
            countDraftScene(parent);
        }
        if (!isObject) {
            // An array cannot be a story, and its elements all count where it does, so this is set
            // once and `valueEnded` leaves it in place.
            frame.rootOf = 0;
            frame.childCounts = frame.counts;
        }
        // The two brackets. Commas are never added, which keeps the sum a lower bound.
        add(frame, frame.counts, 2);
        m_frames.push_back(frame);
    }

    void containerEnded() override
    {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        for (Candidate candidate : candidates) {
            if (frame.isObject && (frame.rootOf & candidate)) {
                m_rootSizes[size_t(indexOf(candidate))] = rootSize(frame, candidate);
                if (candidate == story) {
                    m_storyRead = true;
                    // The outer object itself counts only for `story`, so its playthrough slot
                    // holds nothing but the renamed "provenance" member.
                    m_envelopeProvenance = frame.sizes[size_t(indexOf(playthroughStory))];
                }
            }
        }
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        // Must come before `valueEnded`, which clears the `childCounts` that say where this
        // container belongs.
        for (int slot = 0; slot < 3 * slotCount; ++slot) {
            if (parent.childCounts & (1u << slot))
                parent.sizes[size_t(slot)] += frame.sizes[size_t(slot)];
        }
        valueEnded(parent);
    }

    void keyRead(const QString &key) override
    {
        Frame &frame = m_frames.back();
        // A change marker drops out at any depth, together with its value, since zero counts pass
        // down.
        unsigned counts = isCharacterChangeMarker(key) ? 0 : frame.counts;
        frame.childTitleOf = 0;
        for (Candidate candidate : candidates) {
            // Cleared before the key is added, so a replaced member's own name is not counted for
            // that candidate.
            if ((frame.rootOf & candidate) && isReplacedKey(candidate, key))
                counts &= ~unsigned(candidate);
        }
        add(frame, counts, providertext::utf8Length(key) + 3);
        // A deferred member's value counts apart; its key is that of what it becomes.
        for (Candidate candidate : candidates) {
            if (!(frame.rootOf & candidate))
                continue;
            if (isReplacedKey(candidate, key)) {
                if (key == u"premise"_s)
                    counts |= bit(candidate, premiseSlot);
                else if (key == u"cast"_s)
                    counts |= bit(candidate, castSlot);
                else if (key == u"title"_s) {
                    counts |= bit(candidate, titleSlot);
                    frame.childTitleOf |= candidate;
                }
            }
            if (key == u"opening"_s)
                frame.hasOpening |= candidate;
            else if (key == u"authorCast"_s)
                frame.hasAuthorCast |= candidate;
        }
        frame.childRootOf = 0;
        frame.childRole = Role::inner;
        frame.childIsDraftScenes = (frame.rootOf & draftStory) && key == u"scenes"_s;
        if (frame.role == Role::payload && key == u"story"_s) {
            frame.childRootOf = story;
            frame.childRole = Role::story;
        } else if (frame.role == Role::story && key == u"story"_s) {
            frame.childRootOf = playthroughStory;
        } else if (frame.role == Role::story && key == u"draft"_s) {
            frame.childRootOf = draftStory;
        } else if (frame.role == Role::story && key == u"provenance"_s) {
            // The playthrough's story takes it as "transferProvenance".
            counts |= playthroughStory;
            // The name is counted here under its new length, 18 + 3 = 21; the value follows
            // through `counts`.
            add(frame, playthroughStory, transferProvenanceMember);
        }
        frame.childCounts = counts;
        m_readsFormat = frame.role == Role::story && key == u"format"_s;
    }

    void stringRead(const BoundedJSONString &text) override
    {
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        // Over 64 bytes nothing is decoded: the null string is still a set format, and matches
        // neither name.
        if (m_readsFormat)
            m_format = text.utf8Length() <= 64 ? text.decoded() : QString();
        qint64 length = text.utf8Length();
        // A picture of 5000 bytes counts 79, a shorter text of 20 stays 20, plus two quotes each.
        if (text.startsWith("data:"_L1))
            length = std::min(length, portableReferenceLength);
        parent.titleIsString |= parent.childTitleOf;
        countDraftScene(parent);
        add(parent, parent.childCounts, length + 2);
        valueEnded(parent);
    }

    void scalarRead(QByteArrayView text) override
    {
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        countDraftScene(parent);
        // Least sizes again: "false" is counted as 4 although it takes 5, and a number as 1
        // because its compact form may be shorter than its text.
        add(parent, parent.childCounts, text == "true" || text == "false" || text == "null" ? 4 : 1);
        valueEnded(parent);
    }

private:
    enum class Role { payload, story, inner };
    struct Frame {
        bool isObject = false;
        Role role = Role::inner;
        unsigned counts = 0; // the slots that hold this container
        unsigned rootOf = 0; // the candidates whose story this container is
        std::array<qint64, 3 * slotCount> sizes{};
        // What a story's members tell of the deferred ones, by candidate.
        unsigned hasOpening = 0;
        unsigned hasAuthorCast = 0;
        unsigned titleIsString = 0;
        bool draftScenes = false; // a draft's "scenes" array
        // For the value being read: where it counts, whose story it is, its role.
        unsigned childCounts = 0;
        unsigned childRootOf = 0;
        unsigned childTitleOf = 0;
        bool childIsDraftScenes = false;
        Role childRole = Role::inner;
    };

    static void add(Frame &frame, unsigned counts, qint64 bytes)
    {
        for (int slot = 0; slot < 3 * slotCount; ++slot) {
            if (counts & (1u << slot))
                frame.sizes[size_t(slot)] += bytes;
        }
    }

    static qint64 rootSize(const Frame &frame, Candidate candidate)
    {
        const auto size = [&](Slot slot) { return frame.sizes[size_t(3 * int(slot) + indexOf(candidate))]; };
        // Decided at the end because "opening" may follow "premise". A story of {"title":"Fox"}
        // gives 2 in the main slot, 8 for the name and 5 for the value, 15 in all, its exact
        // length.
        qint64 total = size(mainSlot);
        if (!(frame.hasOpening & candidate) && size(premiseSlot) > 0)
            total += openingMember + size(premiseSlot);
        if (!(frame.hasAuthorCast & candidate) && size(castSlot) > 0)
            total += authorCastMember + size(castSlot);
        if (frame.titleIsString & candidate)
            total += titleMember + size(titleSlot);
        return total;
    }

    // Runs for an element of any kind, as the three callers cover containers, strings and scalars,
    // so a value that is no scene object counts too.
    void countDraftScene(const Frame &parent)
    {
        if (parent.draftScenes)
            ++m_draftScenes;
    }

    void valueEnded(Frame &parent)
    {
        m_readsFormat = false;
        if (parent.isObject) {
            parent.childCounts = 0;
            parent.childRootOf = 0;
            parent.childTitleOf = 0;
            parent.childIsDraftScenes = false;
            parent.childRole = Role::inner;
        }
    }

    bool m_edition;
    std::vector<Frame> m_frames;
    // Placed by `indexOf`; a nested story ends before the outer object, so its entry is filled
    // first.
    std::array<std::optional<qint64>, 3> m_rootSizes;
    qint64 m_envelopeProvenance = 0;
    qint64 m_draftScenes = 0;
    std::optional<QString> m_format;
    bool m_readsFormat = false;
    bool m_storyRead = false;
};

} // namespace

StoryContentMeasure measureStoryContent(QByteArrayView text, bool edition)
{
    ContentMeter meter(edition);
    scanStoryJSONObject(text, meter);
    return meter.measure();
}

std::optional<qint64> storyContentBound(QByteArrayView text, bool edition)
{
    return measureStoryContent(text, edition).bound;
}

StoryContentMeasure checkStoryContentLimit(QByteArrayView text, bool edition)
{
    const StoryContentMeasure measure = measureStoryContent(text, edition);
    // A size equal to the limit passes, as does a text without a bound, whose form the caller
    // still gets.
    if (measure.bound && *measure.bound > maximumStoryMetadataBytes)
        throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);
    return measure;
}

} // namespace tessary
