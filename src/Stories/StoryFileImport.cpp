#include "StoryFileImport.h"

#include "BoundedStoryJSONReader.h"
#include "FileSystemError.h"
#include "FreedMemory.h"
#include "PortableStoryImages.h"
#include "isValidUtf8.h"
#include "StoryContentBound.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

const QString recordedOnlyWarning =
    u"This recorded edition remains read-only. A supported sandbox branch is a separate copy."_s;

bool isWholeOne(const JSONValue::Object &object, const QString &key)
{
    return jsonWholeNumber(jsonOptionalMember(object, key)) == 1;
}

// One character of valid UTF-8 text: its code point and its length in bytes.
struct UTF8Character {
    char32_t code = 0;
    qsizetype size = 1;
};

UTF8Character utf8CharacterAt(QByteArrayView text, qsizetype at)
{
    const auto lead = uchar(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    const qsizetype size = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    char32_t code = lead & (0x7f >> size);
    for (qsizetype i = 1; i < size && at + i < text.size(); ++i)
        code = (code << 6) | (uchar(text[at + i]) & 0x3f);
    return {code, size};
}

// The character that ends just before `at`.
UTF8Character utf8CharacterBefore(QByteArrayView text, qsizetype at)
{
    qsizetype start = at - 1;
    while (start > 0 && (uchar(text[start]) & 0xc0) == 0x80)
        --start;
    return utf8CharacterAt(text, start);
}

bool isWordCharacter(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == u'_'
           || QChar::category(c) == QChar::Punctuation_Connector || c == 0x200c || c == 0x200d;
}

// The bytes `word` (ASCII, lower case) takes at `at` in any letter case, as a case-insensitive
// comparison of texts folds each character; -1 when it is not there.
qsizetype matchedLength(QByteArrayView text, qsizetype at, QLatin1StringView word)
{
    qsizetype position = at;
    for (const char letter : word) {
        if (position >= text.size())
            return -1;
        const UTF8Character c = utf8CharacterAt(text, position);
        if (QChar::toCaseFolded(c.code) != char32_t(uchar(letter)))
            return -1;
        position += c.size;
    }
    return position - at;
}

// Where the first "<tag" of the text at or after `from` begins, in any letter case, and the
// bytes after its name.
std::optional<std::pair<qsizetype, qsizetype>> tagStart(QByteArrayView text, qsizetype from, QLatin1StringView tag)
{
    while (true) {
        const qsizetype open = text.indexOf('<', from);
        if (open < 0)
            return std::nullopt;
        if (const qsizetype length = matchedLength(text, open + 1, tag); length >= 0)
            return std::pair{open, open + 1 + length};
        from = open + 1;
    }
}

// The bytes of the white space characters at `at`.
qsizetype spaceAt(QByteArrayView text, qsizetype at)
{
    qsizetype position = at;
    while (position < text.size()) {
        const UTF8Character c = utf8CharacterAt(text, position);
        if (!QChar::isSpace(c.code))
            break;
        position += c.size;
    }
    return position - at;
}

// Where the first closing script tag at or after `from` begins and ends, else none.
std::optional<std::pair<qsizetype, qsizetype>> closingScriptTag(QByteArrayView text, qsizetype from)
{
    static constexpr QLatin1StringView closing("/script");
    while (true) {
        const auto start = tagStart(text, from, closing);
        if (!start)
            return std::nullopt;
        const qsizetype at = start->second + spaceAt(text, start->second);
        if (at < text.size() && text[at] == '>')
            return std::pair{start->first, at + 1};
        from = start->first + 1;
    }
}

// The first character of the decoded text that is not white space, decoding no more than it
// must; none for a text of white space only.
std::optional<QChar> firstNonBlankCharacter(QByteArrayView bytes)
{
    // ASCII white space is skipped over the bytes (a file may be mostly white space); the rest
    // is decoded. A kept byte order mark decodes to a character that is no space, as U+FEFF
    // would anywhere else.
    const char *const begin = bytes.data();
    const char *const end = begin + bytes.size();
    const char *next = begin;
    while (next != end && (*next == ' ' || (*next >= '\t' && *next <= '\r')))
        ++next;
    if (next != end && uchar(*next) < 0x80)
        return QChar(QLatin1Char(*next));
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype offset = next - begin; offset < bytes.size(); offset += chunk) {
        const QString text = decoder.decode(bytes.sliced(offset, std::min(chunk, bytes.size() - offset)));
        for (QChar c : text) {
            if (!c.isSpace())
                return c;
        }
    }
    return std::nullopt;
}

// The text of an HTML edition's one edition script.
QByteArrayView editionPayload(QByteArrayView bytes)
{
    // Found over the bytes: a page decoded whole would take twice its size again.
    std::optional<QByteArrayView> payload;
    int editions = 0;
    for (const HTMLScriptElement &element : htmlScriptElements(bytes)) {
        if (namesEditionScript(element.attributes)) {
            ++editions;
            payload = element.text;
        }
    }
    if (editions != 1)
        throw StoryTransferError::invalid(u"The HTML must contain exactly one Narvex edition payload."_s);
    return *payload;
}

// The story object of an edition's payload as read.
JSONValue::Object editionStory(const JSONValue::Object &edition)
{
    const JSONValue *kind = jsonMember(edition, u"kind"_s);
    const JSONValue::Object *story = jsonObjectMember(edition, u"story"_s);
    if (edition.isEmpty() || !kind || !kind->stringValue() || *kind->stringValue() != u"narvex-edition"_s
        || !isWholeOne(edition, u"schemaVersion"_s) || !story)
        throw StoryTransferError::invalid(u"This edition version is unsupported."_s);
    return *story;
}

// One member of a playthrough's asset table, as views of the file's text.
struct PortableAssetEntry {
    QString key;
    bool isObject = false;
    std::optional<BoundedJSONString> mime;
    std::optional<BoundedJSONString> base64;
};

// The asset table of a playthrough: whether it is an object, its size, and its first entries
// (one more than a table may hold, so an oversized table is known without keeping it).
struct PortableAssetTable {
    bool isObject = false;
    qsizetype size = 0;
    QList<PortableAssetEntry> entries;
};

// Builds of a story text, once a scan has passed it and found its form, what the import reads:
// the values of the story and of the members the form's checks read, the asset table as views of
// its strings, and nothing of what the import ignores or replaces (members an envelope or a
// payload does not know, a draft's scenes, what the mapping removes). A value where an object is
// wanted is read as an empty one of its kind, which every check refuses as it would the value.
class StoryFormReader final : public BoundedJSONScanner {
public:
    StoryFormReader(StoryTextForm form, bool edition)
        : m_form(form)
        , m_edition(edition)
    {}

    JSONValue::Object object;  // the text's object as read
    PortableAssetTable assets; // a playthrough's "assets"

    // A "data:" text of the story is built as a placeholder that keeps its start: an inline
    // picture costs its size in the file, not twice that again as text, until the media walk
    // takes it. The text a placeholder stands for, if it is one.
    std::optional<BoundedJSONString> inlineText(const QString &text) const
    {
        if (!text.startsWith("data:"_L1))
            return std::nullopt;
        const auto it = m_placeholders.constFind(text);
        if (it == m_placeholders.cend())
            return std::nullopt;
        return m_inlineTexts.at(*it);
    }
    // The value with every placeholder left in it given back its text. Texts that could not fit
    // the story's 4 MiB are refused as the story would be, before they are decoded.
    JSONValue restored(const JSONValue &value) const
    {
        if (m_placeholders.isEmpty())
            return value;
        qint64 total = 0;
        std::optional<JSONValue> changed = restoredPart(value, total);
        return changed ? std::move(*changed) : value;
    }

    void containerStarted(bool isObject) override
    {
        Place place = m_frames.empty() ? (m_edition ? Place::payload : formPlace()) : m_frames.back().childPlace;
        if (place == Place::assetTable)
            assets.isObject = isObject;
        if (place == Place::assetEntry && isObject && !assets.entries.isEmpty() && m_entryIsLast)
            assets.entries.last().isObject = true;
        if (!isObject && wantsObject(place))
            place = Place::placeholder;
        Frame frame;
        frame.place = place;
        frame.isObject = isObject;
        // The names a character change drops are compared with keys: they keep their text.
        frame.keepsTexts = !isObject && !m_frames.empty() && m_frames.back().pendingKey == u"_x"_s;
        frame.childPlace = isObject ? Place::skipped : childOf(place, QString());
        m_frames.push_back(std::move(frame));
    }

    void containerEnded() override
    {
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (!builds(frame.place))
            return deliver(std::nullopt);
        deliver(frame.isObject ? JSONValue(std::move(frame.members)) : JSONValue(std::move(frame.elements)));
    }

    void keyRead(const QString &key) override
    {
        Frame &frame = m_frames.back();
        // Only the names of what is built are kept: a skipped member's name is let go at once.
        frame.pendingKey = builds(frame.place) ? sharedKey(key) : key;
        frame.childPlace = childOf(frame.place, key);
        if (frame.place == Place::assetTable) {
            ++assets.size;
            m_entryIsLast = assets.entries.size() <= maximumStoryFileImages;
            if (m_entryIsLast)
                assets.entries.append(PortableAssetEntry{key, false, std::nullopt, std::nullopt});
        }
    }

    void stringRead(const BoundedJSONString &text) override
    {
        const Place place = m_frames.empty() ? Place::skipped : m_frames.back().childPlace;
        if ((place == Place::assetMime || place == Place::assetBase64) && m_entryIsLast)
            (place == Place::assetMime ? assets.entries.last().mime : assets.entries.last().base64) = text;
        if (place == Place::small && text.utf8Length() > maximumSmallText)
            return deliver(JSONValue(QString()));
        if (place == Place::built && text.startsWith("data:"_L1) && !keepsText())
            return deliver(JSONValue(placeholderOf(text)));
        if (place == Place::built || place == Place::small)
            return deliver(JSONValue(text.decoded()));
        deliver(builtPlaceholder(place));
    }

    void scalarRead(QByteArrayView text) override
    {
        const Place place = m_frames.empty() ? Place::skipped : m_frames.back().childPlace;
        if (place == Place::built || place == Place::small)
            return deliver(boundedJSONScalar(text));
        deliver(builtPlaceholder(place));
    }

private:
    // What the import makes of a value, by where it stands.
    enum class Place {
        payload,       // an edition's payload
        playthrough,   // a playthrough's envelope
        draftEnvelope, // a draft's envelope
        unsupported,   // an envelope of another format
        story,         // the story object
        draftStory,    // a draft's story object
        built,         // a value read whole
        small,         // a value read only to be checked: a long text or a container is refused
        placeholder,   // a container read as an empty one of its kind
        skipped,       // a member the import does not read
        assetTable,
        assetEntry,
        assetMime,
        assetBase64,
    };
    struct Frame {
        Place place = Place::skipped;
        bool isObject = false;
        JSONValue::Object members;
        JSONValue::Array elements;
        QString pendingKey;
        Place childPlace = Place::skipped;
        bool keepsTexts = false;
    };

    // One text for every member of that name: a long story repeats a few names in each scene,
    // each its own allocation otherwise.
    QString sharedKey(const QString &key)
    {
        if (key.size() > 64)
            return key;
        const auto it = m_keys.constFind(key);
        return it != m_keys.cend() ? *it : *m_keys.insert(key);
    }

    // Whether the string being read is compared as a name (a member "name", or a dropped one).
    bool keepsText() const
    {
        const Frame &parent = m_frames.back();
        return parent.isObject ? parent.pendingKey == u"name"_s : parent.keepsTexts;
    }

    // What restored() makes of a value, none when it holds no placeholder.
    std::optional<JSONValue> restoredPart(const JSONValue &value, qint64 &total) const
    {
        if (const QString *text = value.stringValue()) {
            const std::optional<BoundedJSONString> original = inlineText(*text);
            if (!original)
                return std::nullopt;
            total += original->utf8Length();
            if (total > maximumStoryMetadataBytes)
                throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);
            return JSONValue(original->decoded());
        }
        if (const JSONValue::Object *members = value.objectValue()) {
            std::optional<JSONValue::Object> changed;
            for (auto it = members->cbegin(); it != members->cend(); ++it) {
                if (std::optional<JSONValue> member = restoredPart(*it, total)) {
                    if (!changed)
                        changed = *members;
                    changed->insert(it.key(), std::move(*member));
                }
            }
            return changed ? std::optional(JSONValue(std::move(*changed))) : std::nullopt;
        }
        if (const JSONValue::Array *elements = value.arrayValue()) {
            std::optional<JSONValue::Array> changed;
            for (qsizetype i = 0; i < elements->size(); ++i) {
                if (std::optional<JSONValue> element = restoredPart(elements->at(i), total)) {
                    if (!changed)
                        changed = *elements;
                    (*changed)[i] = std::move(*element);
                }
            }
            return changed ? std::optional(JSONValue(std::move(*changed))) : std::nullopt;
        }
        return std::nullopt;
    }

    // Its start (so that a check of what kind of URI it is reads it as the text), a mark no file
    // can hold (a random one) and its number.
    QString placeholderOf(const BoundedJSONString &text)
    {
        const QString placeholder = text.decodedPrefix(64) + m_mark + QString::number(m_inlineTexts.size());
        m_placeholders.insert(placeholder, m_inlineTexts.size());
        m_inlineTexts.append(text);
        return placeholder;
    }

    // The longest text a check reads: longer ones are none of the texts it accepts.
    static constexpr qint64 maximumSmallText = 4096;

    Place formPlace() const
    {
        switch (m_form) {
        case StoryTextForm::story:
            return Place::story;
        case StoryTextForm::playthrough:
            return Place::playthrough;
        case StoryTextForm::draft:
            return Place::draftEnvelope;
        case StoryTextForm::unsupported:
            break;
        }
        return Place::unsupported;
    }

    static bool wantsObject(Place place)
    {
        return place == Place::payload || place == Place::playthrough || place == Place::draftEnvelope
               || place == Place::unsupported || place == Place::story || place == Place::draftStory
               || place == Place::assetTable || place == Place::assetEntry || place == Place::small;
    }

    static bool builds(Place place)
    {
        // The asset table is read as views of its strings, never as values.
        return place != Place::skipped && place != Place::assetTable && place != Place::assetEntry
               && place != Place::assetMime && place != Place::assetBase64;
    }

    // What a placeholder of a scalar or a string is: a value only where its parent keeps one.
    static std::optional<JSONValue> builtPlaceholder(Place place)
    {
        if (builds(place))
            return JSONValue();
        return std::nullopt;
    }

    Place childOf(Place place, const QString &key) const
    {
        const auto isEither = [&](QLatin1StringView a, QLatin1StringView b) { return key == a || key == b; };
        switch (place) {
        case Place::payload:
            if (isEither("kind"_L1, "schemaVersion"_L1))
                return Place::small;
            // The payload's other members are kept as nulls: an edition must hold some member.
            return key == u"story"_s ? formPlace() : Place::placeholder;
        case Place::playthrough:
            if (isEither("format"_L1, "version"_L1))
                return Place::small;
            if (key == u"story"_s)
                return Place::story;
            if (key == u"assets"_s)
                return Place::assetTable;
            return key == u"provenance"_s ? Place::built : Place::skipped;
        case Place::draftEnvelope:
            if (isEither("format"_L1, "version"_L1))
                return Place::small;
            return key == u"draft"_s ? Place::draftStory : Place::skipped;
        case Place::unsupported:
            return key == u"format"_s ? Place::small : Place::skipped;
        case Place::draftStory:
            // Both are replaced.
            if (isEither("scenes"_L1, "draft"_L1))
                return Place::skipped;
            [[fallthrough]];
        case Place::story:
            // What the mapping removes without reading it.
            if (key == u"_draft"_s || key == u"_storyId"_s || key == u"sceneCharacterEncoding"_s)
                return Place::skipped;
            return Place::built;
        case Place::built:
            return Place::built;
        case Place::assetTable:
            return Place::assetEntry;
        case Place::assetEntry:
            if (key == u"mime"_s)
                return Place::assetMime;
            return key == u"base64"_s ? Place::assetBase64 : Place::skipped;
        case Place::small:
        case Place::placeholder:
        case Place::skipped:
        case Place::assetMime:
        case Place::assetBase64:
            break;
        }
        return Place::skipped;
    }

    // Hands a finished value to its container, or makes it the object read.
    void deliver(std::optional<JSONValue> value)
    {
        if (m_frames.empty()) {
            if (value && value->objectValue())
                object = *value->objectValue();
            return;
        }
        Frame &parent = m_frames.back();
        if (value && builds(parent.place) && parent.place != Place::placeholder) {
            if (parent.isObject)
                parent.members.insert(std::move(parent.pendingKey), std::move(*value));
            else
                parent.elements.append(std::move(*value));
        }
    }

    StoryTextForm m_form;
    bool m_edition;
    std::vector<Frame> m_frames;
    bool m_entryIsLast = false; // whether the asset entry being read is kept
    const QString m_mark = QChar(0) + QUuid::createUuid().toString(QUuid::WithoutBraces) + u':';
    QHash<QString, qsizetype> m_placeholders;
    QSet<QString> m_keys;
    QList<BoundedJSONString> m_inlineTexts;
};

void readAssetTable(const PortableAssetTable &table, QMap<QString, QByteArray> &assets)
{
    // In the order of their keys, as a table read whole is.
    QList<const PortableAssetEntry *> entries;
    for (const PortableAssetEntry &entry : table.entries)
        entries.append(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const PortableAssetEntry *a, const PortableAssetEntry *b) { return a->key < b->key; });
    std::int64_t total = 0;
    for (const PortableAssetEntry *entry : std::as_const(entries)) {
        std::optional<QByteArray> picture;
        if (isWellFormedAssetKey(entry->key) && entry->mime && entry->base64
            && entry->base64->utf8Length() <= maximumAssetBase64Bytes)
            picture = entry->base64->isEscaped() ? decodeStandardBase64(entry->base64->decoded())
                                                 : decodeStandardBase64(entry->base64->body());
        if (!picture || picture->size() > maximumStoryFileImageBytes
            || u"sha256:"_s + sha256HexDigest(*picture) != entry->key)
            throw StoryTransferError::invalid(u"A portable image has an invalid digest or exceeds 6 MiB."_s);
        // No type is as long as this: a longer text is refused as any other mismatch is.
        const QString mime = entry->mime->utf8Length() <= 256 ? entry->mime->decoded() : u"-"_s;
        validateStoryImage(*picture, mime, maximumStoryFileImageBytes);
        total += picture->size();
        if (total > maximumStoryFileMediaBytes)
            throw StoryTransferError::invalid(u"Portable images exceed 64 MiB in total."_s);
        assets.insert(entry->key, std::move(*picture));
    }
}

// Closes the story file on every path; a failure to close is of no concern.
struct OpenStoryFile {
    int fd;
    ~OpenStoryFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QList<HTMLScriptElement> htmlScriptElements(QByteArrayView html)
{
    static constexpr QLatin1StringView opening("script");
    QList<HTMLScriptElement> elements;
    qsizetype from = 0;
    while (true) {
        const auto start = tagStart(html, from, opening);
        if (!start)
            break;
        const qsizetype attributesStart = start->second;
        if (attributesStart < html.size() && isWordCharacter(utf8CharacterAt(html, attributesStart).code)) {
            from = start->first + 1; // "<scripts" is another tag
            continue;
        }
        // A later "<script" has its ">" and its closing tag no earlier than this one, so once
        // either is missing no element follows.
        const qsizetype close = html.indexOf('>', attributesStart);
        if (close < 0)
            break;
        const auto closing = closingScriptTag(html, close + 1);
        if (!closing)
            break;
        elements.append({html.sliced(attributesStart, close - attributesStart),
                         html.sliced(close + 1, closing->first - close - 1)});
        from = closing->second;
    }
    return elements;
}

bool namesEditionScript(QByteArrayView attributes)
{
    static constexpr QLatin1StringView edition("narvex-edition");
    const auto isQuote = [&](qsizetype k) {
        return k < attributes.size() && (attributes[k] == '"' || attributes[k] == '\'');
    };
    for (qsizetype i = 0; i < attributes.size(); i += utf8CharacterAt(attributes, i).size) {
        const qsizetype name = matchedLength(attributes, i, QLatin1StringView("id"));
        if (name < 0 || (i > 0 && isWordCharacter(utf8CharacterBefore(attributes, i).code)))
            continue;
        qsizetype at = i + name;
        at += spaceAt(attributes, at);
        if (at >= attributes.size() || attributes[at] != '=')
            continue;
        ++at;
        at += spaceAt(attributes, at);
        if (!isQuote(at))
            continue;
        const qsizetype value = matchedLength(attributes, at + 1, edition);
        if (value >= 0 && isQuote(at + 1 + value))
            return true;
    }
    return false;
}

QByteArray readStoryFileBytes(const QString &path, const std::function<void()> &afterSizeCheck)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(encoded.constData(), &status) != 0)
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || status.st_size > maximumStoryJSONBytes)
        throw StoryTransferError::invalid(u"Story files must be regular files no larger than 128 MiB."_s);
    if (afterSizeCheck)
        afterSizeCheck();
    // Whatever was put in the file's place after the check is judged on what was opened: a link
    // is not followed, and a FIFO or a device, opened without waiting, is refused.
    const OpenStoryFile file{::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ELOOP)
            throw StoryTransferError::invalid(u"Story files must be regular files no larger than 128 MiB."_s);
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0)
        throw FileSystemError::fromErrno(u"read"_s, path, errno);
    if (!S_ISREG(opened.st_mode))
        throw StoryTransferError::invalid(u"Story files must be regular files no larger than 128 MiB."_s);
    constexpr qsizetype limit = maximumStoryJSONBytes + 1;
    QByteArray bytes(std::min<qsizetype>(qsizetype(status.st_size) + 1, limit), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < limit) {
        if (filled == bytes.size())
            bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
        const ssize_t count = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(u"read"_s, path, errno);
        }
        if (count == 0)
            break;
        filled += count;
    }
    bytes.truncate(filled);
    return bytes;
}

StoryTransferImport openStoryFile(const QUrl &url, const CanonicalStoryDefaults &defaults)
{
    if (!url.isLocalFile())
        throw StoryTransferError::invalid(u"Choose a local story file."_s);
    // The file and the forms of its story the read let go of, several times the file for a long
    // story, stay with the heap until given back, read or refused.
    struct ReturnsFreedMemory {
        ~ReturnsFreedMemory() { returnFreedMemory(); }
    } returnsFreedMemory;
    return parseStoryFile(readStoryFileBytes(url.toLocalFile()), defaults);
}

StoryTransferImport parseStoryFile(QByteArrayView bytes, const CanonicalStoryDefaults &defaults)
{
    if (bytes.size() > maximumStoryJSONBytes || !isValidUtf8(bytes))
        throw StoryTransferError::invalid(u"Choose a UTF-8 story file no larger than 128 MiB."_s);

    StoryTransferImport result;
    result.sourceFormat = u"Canonical JSON"_s;
    const bool edition = firstNonBlankCharacter(bytes) == QChar(u'<');
    const QByteArrayView storyText = edition ? editionPayload(bytes) : bytes;
    // A scan judges the story and finds its form before a second one builds what is read of it.
    const StoryContentMeasure measure = checkStoryContentLimit(storyText, edition);
    StoryFormReader reader(measure.form, edition);
    scanStoryJSONObject(storyText, reader);
    JSONValue::Object object = std::move(reader.object);
    if (edition) {
        object = editionStory(object);
        result.sourceFormat = u"Standalone HTML edition"_s;
    }

    if (const JSONValue *format = jsonMember(object, u"format"_s); format && format->stringValue()) {
        const QString &name = *format->stringValue();
        if (name == u"narvex-playthrough"_s) {
            const JSONValue::Object *story = jsonObjectMember(object, u"story"_s);
            const PortableAssetTable &table = reader.assets;
            bool tableOfObjects = table.isObject && table.size <= maximumStoryFileImages;
            for (const PortableAssetEntry &entry : table.entries)
                tableOfObjects = tableOfObjects && entry.isObject;
            if (!isWholeOne(object, u"version"_s) || !story || !tableOfObjects)
                throw StoryTransferError::invalid(u"This portable story version or asset table is unsupported."_s);
            readAssetTable(table, result.assets);
            JSONValue::Object inner = *story;
            if (const auto provenance = jsonOptionalMember(object, u"provenance"_s))
                inner.insert(u"transferProvenance"_s, *provenance);
            object = std::move(inner);
            result.sourceFormat = u"Portable playthrough"_s;
        } else if (name == u"narvex-draft"_s) {
            const JSONValue::Object *draft = jsonObjectMember(object, u"draft"_s);
            if (!isWholeOne(object, u"version"_s) || !draft)
                throw StoryTransferError::invalid(u"This Draft JSON version is unsupported."_s);
            // A draft is a set-up before its first scene: scenes would be lost without a word.
            if (measure.draftScenes > 0)
                throw StoryTransferError::invalid(
                    u"This Draft JSON holds scenes; a draft holds only a story's set-up."_s);
            JSONValue::Object inner = *draft;
            inner.insert(u"draft"_s, JSONValue(true));
            inner.insert(u"scenes"_s, JSONValue(JSONValue::Array()));
            object = std::move(inner);
            result.sourceFormat = u"Draft JSON"_s;
        } else {
            throw StoryTransferError::invalid(u"This story file format is unsupported."_s);
        }
    }
    if (edition)
        result.sourceFormat = u"Standalone HTML edition"_s;

    std::int64_t total = 0;
    for (const QByteArray &picture : std::as_const(result.assets))
        total += picture.size();
    QStringList missing;
    JSONValue::Object story;
    {
        // Each form of the story is let go once the next is made.
        JSONValue::Object mapped = documentFromCanonicalJSON(std::exchange(object, {}), defaults);
        JSONValue::Object walked = mapMediaReferences(std::exchange(mapped, {}), [&](const QString &reference) {
            const std::optional<BoundedJSONString> uri = reader.inlineText(reference);
            if (!uri)
                return resolveImportedMediaReference(reference, result.assets, total, missing);
            if (!uri->isEscaped())
                return resolveImportedInlineImage(uri->body(), result.assets, total);
            // A text over the limit is refused as any other that is no inline picture is.
            return uri->utf8Length() <= maximumInlineImageReferenceBytes
                       ? resolveImportedInlineImage(uri->decoded().toUtf8(), result.assets, total)
                       : resolveImportedInlineImage("data:", result.assets, total);
        });
        const JSONValue restored = reader.restored(JSONValue(std::exchange(walked, {})));
        story = *restored.objectValue();
    }
    // The story's compact text is made for its size alone: the document is read from the
    // story as it stands, which its text would read back as.
    if (json::encode(JSONValue(story), json::compactSortedForm).size() > maximumStoryMetadataBytes)
        throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);
    result.document = StoryDocument::decodedObject(std::exchange(story, {}));

    result.recordedOnly = edition || result.document.isReadOnlySource();
    result.document.extensions.insert(u"transferPolicy"_s, JSONValue(JSONValue::Object{
                                                               {u"version"_s, JSONValue(2)},
                                                               {u"generation"_s, JSONValue(u"manual"_s)},
                                                               {u"readOnly"_s, JSONValue(result.recordedOnly)},
                                                               {u"sourceReadOnly"_s, JSONValue(result.recordedOnly)},
                                                               {u"sourceFormat"_s, JSONValue(result.sourceFormat)},
                                                           }));
    if (result.recordedOnly)
        result.warnings.append(recordedOnlyWarning);
    missing.sort();
    missing.removeDuplicates();
    result.missingAssets = missing;
    return result;
}

} // namespace tessary
