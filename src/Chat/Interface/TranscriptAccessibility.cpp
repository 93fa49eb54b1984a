/*
 * Serves a transcript to assistive technology as one read-only text. Once install has registered
 * the factory, Qt calls it for an object that needs an interface, and a TranscriptView gets a
 * TranscriptAccessible. Its text, length and caret, like the public functions, come from
 * readable(), which keeps one cached conversation per view. That cache is a process-wide table
 * without a lock, so these calls belong on the GUI thread.
 */
#include "TranscriptAccessibility.h"

#include "ReadableMessageText.h"
#include "TranscriptView.h"

#include <QAccessibleWidget>
#include <QHash>

namespace tessary {

namespace {

// The text of one view, built again only when its messages changed: a list the view has not
// written to since is still shared with the copy kept here.
struct ReadableConversation {
    QList<ChatMessage> source;
    // The size of the streaming text it was read with, -1 without one.
    qsizetype streamingSize = -1;
    QString text;
    // starts[i] is where the entry of source[i] begins in text; the three are rebuilt together.
    QList<int> starts;
    // The messages as last read, with the entry made from each, so that unchanged ones are not
    // formatted again.
    QHash<QUuid, std::pair<ChatMessage, QString>> entries;
};

QHash<const TranscriptView *, ReadableConversation> &conversations()
{
    static QHash<const TranscriptView *, ReadableConversation> byView;
    return byView;
}

// The reference points into the shared table, so use it before another view is added or removed:
// either can move the entries.
const ReadableConversation &readable(const TranscriptView &view)
{
    // Asked before operator[], which inserts the missing entry and would make each view look
    // known.
    const bool known = conversations().contains(&view);
    ReadableConversation &conversation = conversations()[&view];
    // Connected once per view. Without the removal, a later view at the same address would find
    // the old view's text.
    if (!known)
        QObject::connect(&view, &QObject::destroyed, [key = &view] { conversations().remove(key); });
    const QList<ChatMessage> &messages = view.messages();
    // With -1 for no streaming, a reply that starts out empty (size 0) still counts as a change.
    // The text needs no null check because showConversation drops a streaming reply without one.
    const qsizetype streamingSize = view.streaming() ? view.streaming()->text->size() : -1;
    if (known && conversation.source.isSharedWith(messages) && conversation.streamingSize == streamingSize)
        return conversation;
    conversation.source = messages;
    conversation.streamingSize = streamingSize;
    conversation.text.clear();
    conversation.starts.clear();
    // Filled afresh rather than edited, so messages that have left the conversation drop out.
    QHash<QUuid, std::pair<ChatMessage, QString>> entries;
    for (const ChatMessage &message : messages) {
        const std::shared_ptr<const QString> text = view.streamingText(message.id);
        const auto kept = conversation.entries.constFind(message.id);
        QString entry;
        if (text) {
            // Read from a copy let go at once: a streaming text still held would be copied
            // whole by its next token.
            ChatMessage reading = message;
            reading.content = *text;
            entry = ReadableMessageText::entry(reading);
        } else {
            entry = kept != conversation.entries.cend() && kept->first == message ? kept->second
                                                                                  : ReadableMessageText::entry(message);
        }
        if (!conversation.text.isEmpty())
            conversation.text += u'\n';
        // Taken after the newline, so it points at the entry itself: "ab" and "cd" give "ab\ncd"
        // with starts 0 and 3.
        conversation.starts.append(int(conversation.text.size()));
        conversation.text += entry;
        entries.insert(message.id, {message, std::move(entry)});
    }
    conversation.entries = std::move(entries);
    return conversation;
}

class TranscriptAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TranscriptAccessible(TranscriptView *view)
        : QAccessibleWidget(view, QAccessible::Document)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the text interface is a second base at its own address, and a void
        // pointer made from plain `this` would not point to it.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    // The caret stands for the place where reading begins; requests to move it are ignored.
    int cursorPosition() const override { return TranscriptAccessibility::readingOffset(*view()); }
    void setCursorPosition(int) override {}
    using QAccessibleWidget::text;
    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = readable(*view()).text;
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        // A negative end means the end of the text. The start is clamped first because it is the
        // lower bound here: with 10 characters, (4, -1) gives 4 to 10, and (8, 3) gives an empty
        // string.
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(readable(*view()).text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    TranscriptView *view() const { return static_cast<TranscriptView *>(widget()); }
};

QAccessibleInterface *transcriptFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<TranscriptView *>(object))
        return new TranscriptAccessible(view);
    // Null lets Qt go on to its other factories for this object.
    return nullptr;
}

} // namespace

void TranscriptAccessibility::install()
{
    // The static initialiser runs once, although each TranscriptView constructor calls install.
    static const bool installed = [] {
        QAccessible::installFactory(transcriptFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString TranscriptAccessibility::readableText(const TranscriptView &view)
{
    return readable(view).text;
}

int TranscriptAccessibility::readingOffset(const TranscriptView &view)
{
    const ReadableConversation &conversation = readable(view);
    const QUuid last = view.lastFocusedMessageID();
    // Searches the cached list, not the view's, so that the index matches starts. If no message
    // has that id, reading begins at 0.
    for (qsizetype index = 0; index < conversation.source.size(); ++index)
        if (conversation.source[index].id == last)
            return conversation.starts[index];
    return 0;
}

} // namespace tessary
