#include "StreamedTextJoiner.h"

#include <QChar>

#include <algorithm>

namespace tessary {

QString StreamedTextJoiner::take(QString delta)
{
    const auto isSurrogate = [](QChar c) { return c.isSurrogate(); };
    if (m_held == 0 && std::none_of(delta.cbegin(), delta.cend(), isSurrogate))
        return delta;

    QString text = std::move(delta);
    if (m_held != 0)
        text.prepend(QChar(std::exchange(m_held, char16_t(0))));

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                ++i;
            } else if (i + 1 == text.size()) {
                m_held = unit.unicode();
                text.chop(1);
            } else {
                text[i] = QChar::ReplacementCharacter;
            }
        } else if (unit.isLowSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

QString StreamedTextJoiner::finish()
{
    if (std::exchange(m_held, char16_t(0)) == 0)
        return {};
    return QString(QChar::ReplacementCharacter);
}

void StreamedReplyText::token(QString delta, const EventSink &sink)
{
    if (QString text = m_text.take(std::move(delta)); !text.isEmpty())
        sink(InferenceEvent::token(std::move(text)));
}

void StreamedReplyText::thinking(QString delta, const EventSink &sink)
{
    if (QString text = m_thinking.take(std::move(delta)); !text.isEmpty())
        sink(InferenceEvent::thinkingDelta(std::move(text)));
}

void StreamedReplyText::finish(const EventSink &sink)
{
    if (QString rest = m_thinking.finish(); !rest.isEmpty())
        sink(InferenceEvent::thinkingDelta(std::move(rest)));
    if (QString rest = m_text.finish(); !rest.isEmpty())
        sink(InferenceEvent::token(std::move(rest)));
}

} // namespace tessary
