// Feeds arbitrary tool output to the JSON re-indenter and to the tool row's presentation. The
// first byte picks UTF-8 or raw UTF-16 (which can hold unpaired surrogates) and the character
// limit of the cut-short printer. Checks that re-indenting keeps the document: the output
// parses to the same JSON value and differs from the input only in whitespace outside strings;
// that a cut-short print is a prefix of the full one; and that the display is a prefix of the
// text it shows, within the display limit.
#include "FuzzText.h"
#include "ToolMessagePresentation.h"
#include "prettyPrintedJSON.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace tessary;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The text without the whitespace that lies outside JSON strings.
QString withoutLayout(const QString &text)
{
    QString out;
    bool inString = false;
    bool escaped = false;
    for (const QChar c : text) {
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            out += c;
            inString = true;
        } else if (!c.isSpace()) {
            out += c;
        }
    }
    return out;
}

std::optional<QJsonDocument> parsed(const QString &text)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto [mode, text] = tessary::fuzz::fuzzText(data, size);
    const qsizetype limit = qsizetype(mode >> 1) * 40;

    const std::optional<QString> pretty = prettyPrintedJSON(text);
    const std::optional<PrettyPrintedJSONPrefix> prefix = prettyPrintedJSONPrefix(text, limit);
    check(pretty.has_value() == prefix.has_value());
    if (pretty) {
        const QString trimmed = text.trimmed();
        check(trimmed.startsWith(u'{') || trimmed.startsWith(u'['));
        const std::optional<QJsonDocument> input = parsed(trimmed);
        const std::optional<QJsonDocument> output = parsed(*pretty);
        check(input && output && *input == *output);
        check(withoutLayout(trimmed) == withoutLayout(*pretty));
        check(!pretty->endsWith(u'\n'));

        check(pretty->startsWith(prefix->text));
        check(prefix->complete == (prefix->text.size() == pretty->size()));
        if (!prefix->complete)
            check(characterCount(prefix->text) > limit);
    }

    ChatMessage message(ChatMessage::Role::tool, text);
    const ToolMessagePresentation presentation(message);
    const QString &shown = pretty ? *pretty : text;
    check(presentation.payload == text);
    check(shown.startsWith(presentation.displayPayload));
    const qsizetype shownCharacters = characterCount(presentation.displayPayload);
    check(shownCharacters <= ToolMessagePresentation::displayLimit);
    check(presentation.isDisplayTruncated == (presentation.displayPayload.size() < shown.size()));
    if (presentation.isDisplayTruncated)
        check(shownCharacters == ToolMessagePresentation::displayLimit);
    return 0;
}
