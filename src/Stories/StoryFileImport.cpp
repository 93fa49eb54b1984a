#include "StoryFileImport.h"

#include "BoundedStoryJSONReader.h"
#include "FileSystemError.h"
#include "PortableStoryImages.h"
#include "isValidUtf8.h"
#include "StoryContentBound.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>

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

// The story object inside an HTML edition.
JSONValue::Object editionStory(QByteArrayView bytes)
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
    checkStoryContentLimit(*payload, true);
    const JSONValue::Object edition = parseStoryJSONObject(*payload);
    const JSONValue *kind = jsonMember(edition, u"kind"_s);
    const JSONValue::Object *story = jsonObjectMember(edition, u"story"_s);
    if (edition.isEmpty() || !kind || !kind->stringValue() || *kind->stringValue() != u"narvex-edition"_s
        || !isWholeOne(edition, u"schemaVersion"_s) || !story)
        throw StoryTransferError::invalid(u"This edition version is unsupported."_s);
    return *story;
}

void readAssetTable(const JSONValue::Object &table, QMap<QString, QByteArray> &assets)
{
    std::int64_t total = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const JSONValue::Object &entry = *it->objectValue();
        const JSONValue *mime = jsonMember(entry, u"mime"_s);
        const JSONValue *base64 = jsonMember(entry, u"base64"_s);
        std::optional<QByteArray> picture;
        if (isWellFormedAssetKey(it.key()) && mime && mime->stringValue() && base64 && base64->stringValue()
            && base64->stringValue()->size() <= maximumAssetBase64Bytes)
            picture = decodeStandardBase64(*base64->stringValue());
        if (!picture || picture->size() > maximumStoryFileImageBytes
            || u"sha256:"_s + sha256HexDigest(*picture) != it.key())
            throw StoryTransferError::invalid(u"A portable image has an invalid digest or exceeds 6 MiB."_s);
        validateStoryImage(*picture, *mime->stringValue(), maximumStoryFileImageBytes);
        total += picture->size();
        if (total > maximumStoryFileMediaBytes)
            throw StoryTransferError::invalid(u"Portable images exceed 64 MiB in total."_s);
        assets.insert(it.key(), std::move(*picture));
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
    return parseStoryFile(readStoryFileBytes(url.toLocalFile()), defaults);
}

StoryTransferImport parseStoryFile(QByteArrayView bytes, const CanonicalStoryDefaults &defaults)
{
    if (bytes.size() > maximumStoryJSONBytes || !isValidUtf8(bytes))
        throw StoryTransferError::invalid(u"Choose a UTF-8 story file no larger than 128 MiB."_s);

    StoryTransferImport result;
    result.sourceFormat = u"Canonical JSON"_s;
    bool edition = false;
    JSONValue::Object object;
    if (firstNonBlankCharacter(bytes) == QChar(u'<')) {
        object = editionStory(bytes);
        result.sourceFormat = u"Standalone HTML edition"_s;
        edition = true;
    } else {
        checkStoryContentLimit(bytes, false);
        object = parseStoryJSONObject(bytes);
    }

    if (const JSONValue *format = jsonMember(object, u"format"_s); format && format->stringValue()) {
        const QString &name = *format->stringValue();
        if (name == u"narvex-playthrough"_s) {
            const JSONValue::Object *story = jsonObjectMember(object, u"story"_s);
            const JSONValue::Object *table = jsonObjectMember(object, u"assets"_s);
            bool tableOfObjects = table && table->size() <= maximumStoryFileImages;
            if (tableOfObjects) {
                for (const JSONValue &entry : *table)
                    tableOfObjects = tableOfObjects && entry.objectValue();
            }
            if (!isWholeOne(object, u"version"_s) || !story || !tableOfObjects)
                throw StoryTransferError::invalid(u"This portable story version or asset table is unsupported."_s);
            readAssetTable(*table, result.assets);
            JSONValue::Object inner = *story;
            if (const auto provenance = jsonOptionalMember(object, u"provenance"_s))
                inner.insert(u"transferProvenance"_s, *provenance);
            object = std::move(inner);
            result.sourceFormat = u"Portable playthrough"_s;
        } else if (name == u"narvex-draft"_s) {
            const JSONValue::Object *draft = jsonObjectMember(object, u"draft"_s);
            if (!isWholeOne(object, u"version"_s) || !draft)
                throw StoryTransferError::invalid(u"This Draft JSON version is unsupported."_s);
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

    const JSONValue::Object mapped = documentFromCanonicalJSON(object, defaults);
    std::int64_t total = 0;
    for (const QByteArray &picture : std::as_const(result.assets))
        total += picture.size();
    QStringList missing;
    const JSONValue::Object walked = mapMediaReferences(mapped, [&](const QString &reference) {
        return resolveImportedMediaReference(reference, result.assets, total, missing);
    });
    const QByteArray text = json::encode(JSONValue(walked), json::compactSortedForm);
    if (text.size() > maximumStoryMetadataBytes)
        throw StoryTransferError::invalid(u"Story metadata exceeds the shared 4 MiB limit."_s);
    result.document = StoryDocument::decoded(text);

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
