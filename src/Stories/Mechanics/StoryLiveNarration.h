#pragma once

#include <QList>
#include <QString>

namespace tessary {

// The prose of the narrator's reply while it streams: the decoded prefix of the string value of
// the first "narration" key in an unfinished JSON object, or "" when there is none yet. The text
// is read as user-perceived characters (grapheme clusters): a quote followed by a combining
// mark is no quote. Never fails.
QString partialNarration(QStringView text);

// The same, read token by token: the scan keeps its place between appends, so a reply costs
// its length once, and it stops for good once the value has closed. After every append the
// narration equals partialNarration() of all the text appended so far.
class StoryNarrationStream {
public:
    // Appends the next piece of the reply and returns the narration so far. The reference stays
    // valid until the next append.
    const QString &append(QStringView piece);
    const QString &narration() const { return m_narration; }
    // Whether the value has closed (or can never start): nothing appended changes the result.
    bool finished() const { return m_committed.phase == Phase::done; }

private:
    enum class Phase { key, colon, blank, value, done };
    struct Scan {
        Phase phase = Phase::key;
        int matched = 0;        // characters of the quoted key matched so far
        qsizetype position = 0; // where the next unread character starts in m_text
    };

    void rescan();

    QString m_text;
    Scan m_committed;                // the scan up to the last character that can no longer change
    qsizetype m_committedLength = 0; // what of m_narration that scan decoded
    QString m_narration;
    QList<qsizetype> m_boundaries;
};

} // namespace tessary
