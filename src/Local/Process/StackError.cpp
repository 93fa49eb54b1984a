/*
 * Turns a failed command's text into a one-line message by walking its lines from last to first
 * and stopping at the first that keeps something after trimming.
 */
#include "StackError.h"

namespace tessary {

namespace {

bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// The category covers more than the plain space, for example the no-break space.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedHorizontally(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line[start]))
        ++start;
    while (end > start && isHorizontalSpace(line[end - 1]))
        --end;
    return line.sliced(start, end - start);
}

} // namespace

StackError StackError::commandFailed(QString text)
{
    return StackError(std::move(text));
}

QString StackError::message() const
{
    // From the end: CR LF is one break, and every break ends a line.
    const QStringView text(m_text);
    // For "a\r\n" end goes 3, 2, 1: the first two lines are empty, the third is "a". An empty text
    // gives one empty line at 0 and leaves through the break.
    qsizetype end = text.size();
    while (end >= 0) {
        qsizetype start = end;
        while (start > 0 && !isLineBreak(text[start - 1].unicode()))
            --start;
        const QStringView line = trimmedHorizontally(text.sliced(start, end - start));
        if (!line.isEmpty())
            return line.toString();
        if (start == 0)
            break;
        end = start - 1;
    }
    return QStringLiteral("Command failed");
}

} // namespace tessary
