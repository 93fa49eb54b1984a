/*
 * Reads, validates, compares and writes whole story documents. Each way in ends with the same
 * record read and the same rules: `decoded` parses everything first, `decodedObject` frees scenes
 * as it reads them, and the two text methods scan with a streaming reader that turns one scene at
 * a time into its record. The order of errors is shared as well: syntax where there is text, then
 * the named fields in reading order, then scenes, then the broken rules. Changing the order of
 * steps in one of these methods changes which error a caller sees.
 */
#include "StoryDocument.h"

#include "BoundedStoryJSONReader.h"
#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

#include <exception>
#include <utility>
#include <vector>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumIDLength = 160;

StoryValidationIssue issue(const char *code, QString path, const char *message)
{
    return {QString::fromLatin1(code), std::move(path), QString::fromUtf8(message)};
}

// The rules a scene breaks, as the document's validation lists them for its scene `s`.
void appendSceneIssues(const StoryScene &scene, qsizetype s, QList<StoryValidationIssue> &issues)
{
    using unicodetext::isBlank;
    if (isBlank(scene.narration))
        issues.append(issue("missing_narration", u"/scenes/%1/narration"_s.arg(s), "Every scene needs narration."));
    // Paths count from zero: the first choice of the third scene is `/scenes/2/choices/0/text`.
    for (qsizetype c = 0; c < scene.choices.size(); ++c) {
        if (isBlank(scene.choices.at(c).text))
            issues.append(issue("missing_choice_text", u"/scenes/%1/choices/%2/text"_s.arg(s).arg(c),
                                "Every choice needs text."));
    }
}

// Builds a story text's object as a scan reports it, but for the elements of its "scenes" array,
// each read into a scene once it is whole and let go. The first scene that fails to read is kept
// for after the scan and the other fields, which the record reads before its scenes. Unless the
// scenes are kept, each is let go once the rules it breaks are noted.
class StreamedStoryReader final : public BoundedJSONScanner {
public:
    explicit StreamedStoryReader(bool keepsScenes)
        : m_keepsScenes(keepsScenes)
    {}

    JSONValue::Object story;
    bool streamedScenes = false;
    QList<StoryScene> scenes;
    QList<StoryValidationIssue> sceneIssues; // when the scenes are not kept
    std::exception_ptr sceneFailure;

    void containerStarted(bool isObject) override
    {
        Frame frame;
        frame.isObject = isObject;
        // Checked before the new frame is pushed: one open frame means the array sits directly in
        // the root object. A "scenes" array deeper down is built like any other value.
        frame.streamsScenes =
            !isObject && m_frames.size() == 1 && m_frames.back().isObject && m_frames.back().pendingKey == "scenes"_L1;
        streamedScenes = streamedScenes || frame.streamsScenes;
        m_frames.push_back(std::move(frame));
    }

    void containerEnded() override
    {
        // Taken off the stack first, since `deliver` hands the value to whatever frame is then on
        // top.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        // The elements have gone to `readScene`; an empty array stands in so that the record's
        // required "scenes" member is still found.
        if (frame.streamsScenes)
            return deliver(JSONValue(JSONValue::Array()));
        deliver(frame.isObject ? JSONValue(std::move(frame.members)) : JSONValue(std::move(frame.elements)));
    }

    void keyRead(const QString &key) override { m_frames.back().pendingKey = key; }
    void stringRead(const BoundedJSONString &text) override { deliver(JSONValue(text.decoded())); }
    void scalarRead(QByteArrayView text) override { deliver(boundedJSONScalar(text)); }

private:
    struct Frame {
        bool isObject = false;
        bool streamsScenes = false;
        // Kept per frame, so that keys inside a nested value do not replace the name its parent is
        // waiting to use.
        QString pendingKey;
        JSONValue::Object members;
        JSONValue::Array elements;
    };

    void deliver(JSONValue value)
    {
        // The outermost value is complete. Its object becomes `story`; another kind leaves it
        // empty.
        if (m_frames.empty()) {
            if (const JSONValue::Object *object = value.objectValue())
                story = *object;
            return;
        }
        Frame &parent = m_frames.back();
        if (parent.streamsScenes) {
            readScene(value);
        } else if (parent.isObject) {
            parent.members.insert(std::move(parent.pendingKey), std::move(value));
        } else {
            parent.elements.append(std::move(value));
        }
    }

    void readScene(const JSONValue &value)
    {
        // Counted before anything can return or throw, so the index in an error path or an issue
        // is the scene's place in the array.
        const qsizetype index = m_scenesSeen++;
        // After a failure later scenes are dropped unread: only the first is reported.
        if (sceneFailure)
            return;
        try {
            // Both are named locals because a path stores its parent's address.
            const StoryCodingPath root;
            const StoryCodingPath at(root, "scenes"_L1);
            StoryScene scene = readStoryValue<StoryScene>(value, StoryCodingPath(at, index));
            if (m_keepsScenes)
                scenes.append(std::move(scene));
            else
                appendSceneIssues(scene, index, sceneIssues);
        } catch (...) {
            // Held back instead of thrown, so the scan goes on and a later syntax error or a bad
            // field elsewhere is still reported first.
            sceneFailure = std::current_exception();
        }
    }

    bool m_keepsScenes;
    std::vector<Frame> m_frames;
    qsizetype m_scenesSeen = 0;
};

void throwIfInvalid(const StoryDocument &document)
{
    QList<StoryValidationIssue> issues = document.validationIssues();
    if (!issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
}

} // namespace

QList<StoryValidationIssue> StoryDocument::validationIssues() const
{
    using unicodetext::isBlank;
    QList<StoryValidationIssue> issues;
    if (schemaVersion != currentSchemaVersion)
        issues.append(issue("unsupported_schema", u"/schemaVersion"_s, "Unsupported story schema version."));
    // Counted as stored, surrounding spaces included; at most 160 UTF-16 units are at most
    // 160 characters, so only longer ids are counted.
    if (isBlank(id)
        || (id.size() > maximumIDLength && unicodetext::graphemeCount(id, maximumIDLength) > maximumIDLength))
        issues.append(issue("invalid_id", u"/id"_s, "Story ID must contain 1\u2013160 characters."));
    if (isBlank(title))
        issues.append(issue("missing_title", u"/title"_s, "Story title is required."));
    // Put as a negation so that NaN, for which `>=` is false, breaks the rule too. Positive
    // infinity passes.
    if (!(createdAt >= 0))
        issues.append(issue("invalid_created_at", u"/createdAt"_s, "Created time cannot be negative."));
    if (!(updatedAt >= 0))
        issues.append(issue("invalid_updated_at", u"/updatedAt"_s, "Updated time cannot be negative."));
    // A draft is let off this rule and the next; the scene rules still apply to it.
    if (!draft && isBlank(facts.protagonist))
        issues.append(issue("missing_protagonist", u"/facts/protagonist"_s, "A protagonist is required."));
    if (!draft && isBlank(facts.goal))
        issues.append(issue("missing_goal", u"/facts/goal"_s, "A story goal is required."));
    for (qsizetype s = 0; s < scenes.size(); ++s)
        appendSceneIssues(scenes.at(s), s, issues);
    return issues;
}

QByteArray StoryDocument::encodedJSON() const
{
    QList<StoryValidationIssue> issues = validationIssues();
    if (!issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
    return json::encode(*this, json::prettySortedForm);
}

StoryDocument StoryDocument::decoded(QByteArrayView bytes)
{
    // The whole tree is parsed before any field is read, so malformed text is reported ahead of a
    // missing member or a newer schema version.
    const json::JsonNode root(json::parseJson(bytes));
    StoryDocument document = json::JsonCoding<StoryDocument>::read(root);
    QList<StoryValidationIssue> issues = document.validationIssues();
    if (!issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
    return document;
}

StoryDocument StoryDocument::decodedObject(JSONValue::Object story)
{
    // The scenes are read last, as the record reads its fields in order: taken out first, each
    // is let go once it is read.
    JSONValue::Array scenes;
    const auto found = story.find(u"scenes"_s);
    // When "scenes" is missing or is not an array, the object stays as it is and the record read
    // below deals with it.
    const bool takesScenes = found != story.end() && found->arrayValue();
    if (takesScenes) {
        // Copied out before the member is overwritten, which also ends the object's own hold on
        // the array.
        scenes = *found->arrayValue();
        *found = JSONValue(JSONValue::Array());
    }
    const StoryCodingPath root;
    // Reads the named fields against an empty scene list, so their errors come before those of a
    // scene.
    StoryDocument document = json::JsonCoding<StoryDocument>::read(JSONValue(std::move(story)), root);
    if (takesScenes) {
        const StoryCodingPath at(root, "scenes"_L1);
        document.scenes.reserve(scenes.size());
        for (qsizetype i = 0; i < scenes.size(); ++i) {
            document.scenes.append(readStoryValue<StoryScene>(scenes.at(i), StoryCodingPath(at, i)));
            scenes[i] = JSONValue();
        }
    }
    throwIfInvalid(document);
    return document;
}

StoryDocument StoryDocument::decodedStoryText(QByteArrayView text)
{
    StreamedStoryReader reader(true);
    // Syntax errors leave from here, before a stored scene failure can be looked at.
    scanStoryJSONObject(text, reader);
    StoryDocument document =
        json::JsonCoding<StoryDocument>::read(JSONValue(std::exchange(reader.story, {})), StoryCodingPath());
    if (reader.sceneFailure)
        std::rethrow_exception(reader.sceneFailure);
    // The record read saw an empty list; the scenes read during the scan take its place.
    if (reader.streamedScenes)
        document.scenes = std::move(reader.scenes);
    throwIfInvalid(document);
    return document;
}

void StoryDocument::checkStoryText(QByteArrayView text)
{
    StreamedStoryReader reader(false);
    scanStoryJSONObject(text, reader);
    // Read without its scenes, the document breaks the rules of its other fields, which come
    // first; the scenes' follow in their order.
    const StoryDocument document =
        json::JsonCoding<StoryDocument>::read(JSONValue(std::exchange(reader.story, {})), StoryCodingPath());
    if (reader.sceneFailure)
        std::rethrow_exception(reader.sceneFailure);
    QList<StoryValidationIssue> issues = document.validationIssues();
    issues.append(reader.sceneIssues);
    if (!issues.isEmpty())
        throw StoryDocumentError::invalid(std::move(issues));
}

bool operator==(const StoryDocument &a, const StoryDocument &b)
{
    using namespace storyequality;
    // A new field has to be added here, or documents differing only in it compare equal.
    return a.schemaVersion == b.schemaVersion && sameText(a.id, b.id) && sameText(a.title, b.title)
           && sameText(a.tone, b.tone) && a.facts == b.facts && sameEntries(a.authorVars, b.authorVars)
           && sameElements(a.authorCast, b.authorCast) && sameText(a.opening, b.opening) && sameText(a.seed, b.seed)
           && a.draft == b.draft && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt
           && sameElements(a.scenes, b.scenes) && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
// Names the members that fields take. A name missing here would be read into `extensions` as well
// as its field, and could then be written twice.
const std::initializer_list<QLatin1StringView> documentMembers{
    QLatin1StringView("schemaVersion"), QLatin1StringView("id"),        QLatin1StringView("title"),
    QLatin1StringView("tone"),          QLatin1StringView("facts"),     QLatin1StringView("authorVars"),
    QLatin1StringView("authorCast"),    QLatin1StringView("opening"),   QLatin1StringView("seed"),
    QLatin1StringView("draft"),         QLatin1StringView("createdAt"), QLatin1StringView("updatedAt"),
    QLatin1StringView("scenes")};
} // namespace

void JsonCoding<StoryDocument>::write(JsonWriter &w, const StoryDocument &v)
{
    // Named members go out in alphabetical order and the extensions after them, so full sorting is
    // left to the writer's form, as in `encodedJSON`.
    w.beginObject();
    writeField(w, "authorCast", v.authorCast);
    w.key("authorVars");
    w.beginObject();
    // A QMap iterates in key order, so the variables come out sorted by name.
    for (auto it = v.authorVars.cbegin(); it != v.authorVars.cend(); ++it) {
        w.key(it.key());
        JsonCoding<StoryAuthorVariable>::write(w, it.value());
    }
    w.endObject();
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "draft", v.draft);
    writeField(w, "facts", v.facts);
    writeField(w, "id", v.id);
    writeField(w, "opening", v.opening);
    writeField(w, "scenes", v.scenes);
    writeField(w, "schemaVersion", v.schemaVersion);
    writeField(w, "seed", v.seed);
    writeField(w, "title", v.title);
    writeField(w, "tone", v.tone);
    writeField(w, "updatedAt", v.updatedAt);
    writeStoryExtensions(w, v.extensions, documentMembers);
    w.endObject();
}

StoryDocument JsonCoding<StoryDocument>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryDocument JsonCoding<StoryDocument>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryDocument document;
    // The order of these reads decides which error wins when several members are bad.
    document.schemaVersion = record.required<std::int64_t>("schemaVersion"_L1);
    // A version above the current one stops here; with a current version of 1, 2 throws while 0 is
    // read on and is later listed by `validationIssues` as `unsupported_schema`.
    if (document.schemaVersion > StoryDocument::currentSchemaVersion)
        throw StoryDocumentError::unsupportedSchemaVersion(document.schemaVersion);
    document.id = record.required<QString>("id"_L1);
    document.title = record.required<QString>("title"_L1);
    // `tone` and `seed` fall back to empty text when missing; the other named members must be
    // there.
    document.tone = record.value<QString>("tone"_L1, QString());
    document.facts = record.required<StoryFacts>("facts"_L1);
    document.authorVars = record.required<QMap<QString, StoryAuthorVariable>>("authorVars"_L1);
    document.authorCast = record.required<QList<StoryCastMember>>("authorCast"_L1);
    document.opening = record.required<QString>("opening"_L1);
    document.seed = record.value<QString>("seed"_L1, QString());
    document.draft = record.required<bool>("draft"_L1);
    document.createdAt = record.required<double>("createdAt"_L1);
    document.updatedAt = record.required<double>("updatedAt"_L1);
    document.scenes = record.required<QList<StoryScene>>("scenes"_L1);
    // Collects what no field took, so that `write` can put it back.
    document.extensions = record.extensions(documentMembers);
    return document;
}

} // namespace tessary::json
