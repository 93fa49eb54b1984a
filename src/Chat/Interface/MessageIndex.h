#pragma once

#include "ChatMessage.h"

#include <QHashFunctions>
#include <QList>
#include <QUuid>

#include <vector>

namespace tessary {

// Where each message of a list is, by id: an open-addressed table of positions that reads the
// ids from the list itself, so a long conversation is indexed with four bytes a place and no
// allocation per message. The list must outlive the index and is read again by every look-up:
// rebuild it whenever the list changes other than in place. With a repeated id the last one
// counts.
class MessageIndex {
public:
    explicit MessageIndex(const QList<ChatMessage> &messages)
        : m_messages(&messages)
    {}

    // The same positions, looked up in `messages` (a copy of the list this index was built on).
    MessageIndex over(const QList<ChatMessage> &messages) const
    {
        MessageIndex index(messages);
        index.m_places = m_places;
        return index;
    }

    // The same positions, now read from `messages` (a copy of the list this index was built on).
    void rebase(const QList<ChatMessage> &messages) { m_messages = &messages; }

    void rebuild(const QList<ChatMessage> &messages)
    {
        m_messages = &messages;
        size_t capacity = 16;
        while (capacity < size_t(messages.size()) * 2)
            capacity *= 2;
        m_places.assign(capacity, -1);
        const size_t mask = capacity - 1;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QUuid &id = messages.at(i).id;
            size_t at = qHash(id) & mask;
            while (m_places[at] >= 0 && messages.at(m_places[at]).id != id)
                at = (at + 1) & mask;
            m_places[at] = int(i);
        }
    }

    // The position of the message with `id`, or -1.
    int value(const QUuid &id) const
    {
        if (m_places.empty())
            return -1;
        const size_t mask = m_places.size() - 1;
        for (size_t at = qHash(id) & mask;; at = (at + 1) & mask) {
            const int place = m_places[at];
            if (place < 0)
                return -1;
            if (place < m_messages->size() && m_messages->at(place).id == id)
                return place;
        }
    }

private:
    const QList<ChatMessage> *m_messages;
    std::vector<int> m_places;
};

} // namespace tessary
