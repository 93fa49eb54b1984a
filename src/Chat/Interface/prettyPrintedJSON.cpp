#include "prettyPrintedJSON.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

namespace tessary {

namespace {

constexpr QStringView indentationUnit = u"  ";

// Counts the user-perceived characters of a text that only grows at its end. Every boundary
// before the last character is final (appending can only join the last character), so each
// count starts from the last character seen and the whole count stays linear.
class GrowingCharacterCount {
public:
    qsizetype update(const QString &text)
    {
        const QStringView tail = QStringView(text).mid(m_settledEnd);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail.data(), tail.size());
        qsizetype lastStart = 0;
        for (qsizetype boundary = finder.toNextBoundary(); boundary > 0 && boundary < tail.size();
             boundary = finder.toNextBoundary()) {
            ++m_settled;
            lastStart = boundary;
        }
        m_settledEnd += lastStart;
        // The last character is counted but not settled.
        return m_settled + (tail.isEmpty() ? 0 : 1);
    }

private:
    qsizetype m_settled = 0;
    qsizetype m_settledEnd = 0;
};

bool isJsonContainer(const QString &trimmed)
{
    if (trimmed.isEmpty() || (trimmed.front() != u'{' && trimmed.front() != u'['))
        return false;
    QJsonParseError error{};
    QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

void appendIndentation(QString &output, qsizetype level)
{
    for (qsizetype i = 0; i < level; ++i)
        output += indentationUnit;
}

// One pass over the UTF-16 units. Every character the printer reacts to is ASCII, and neither
// half of a surrogate pair can equal one, so reading units is reading code points. Unlike
// whole user-perceived characters, a code point scan also sees the quote that opens a string
// starting with a combining mark, and the quote that closes one ending in a prepended mark.
std::optional<PrettyPrintedJSONPrefix> print(const QString &text, qsizetype characterLimit)
{
    const QString trimmed = text.trimmed();
    if (!isJsonContainer(trimmed))
        return std::nullopt;

    PrettyPrintedJSONPrefix result;
    QString &output = result.text;
    output.reserve(2 * trimmed.size());
    GrowingCharacterCount counter;
    constexpr qsizetype checkInterval = 8192;
    qsizetype nextCheck = characterLimit >= 0 ? std::max<qsizetype>(characterLimit, checkInterval) : -1;

    qsizetype level = 0;
    bool inString = false;
    bool escaped = false;
    const qsizetype size = trimmed.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = trimmed[i];
        if (inString) {
            output += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            output += c;
            inString = true;
        } else if (c == u'{' || c == u'[') {
            const QChar closer = c == u'{' ? u'}' : u']';
            qsizetype next = i + 1;
            while (next < size && trimmed[next].isSpace())
                ++next;
            if (next < size && trimmed[next] == closer) {
                output += c;
                output += closer;
                i = next;
            } else {
                output += c;
                output += u'\n';
                ++level;
                appendIndentation(output, level);
            }
        } else if (c == u'}' || c == u']') {
            --level;
            output += u'\n';
            appendIndentation(output, std::max<qsizetype>(level, 0));
            output += c;
        } else if (c == u',') {
            output += c;
            output += u'\n';
            appendIndentation(output, std::max<qsizetype>(level, 0));
        } else if (c == u':') {
            output += u": ";
        } else if (!c.isSpace()) {
            output += c;
        }

        if (nextCheck >= 0 && output.size() >= nextCheck) {
            const qsizetype characters = counter.update(output);
            // The last character may still grow, so only a count beyond the limit plus one
            // proves the first `characterLimit` characters final and the text longer.
            if (characters > characterLimit + 1) {
                result.complete = false;
                return result;
            }
            nextCheck = output.size() + checkInterval;
        }
    }
    return result;
}

} // namespace

std::optional<QString> prettyPrintedJSON(const QString &text)
{
    std::optional<PrettyPrintedJSONPrefix> printed = print(text, -1);
    if (!printed)
        return std::nullopt;
    return std::move(printed->text);
}

std::optional<PrettyPrintedJSONPrefix> prettyPrintedJSONPrefix(const QString &text, qsizetype characterLimit)
{
    return print(text, std::max<qsizetype>(characterLimit, 0));
}

} // namespace tessary
