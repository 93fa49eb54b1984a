/*
 * Keeps a text and its attribute runs in step through appending, restyling and cutting. Runs are
 * ordered by start, which lets the methods find the run at a position by binary search:
 * upper_bound gives the first run starting after it, and the run before that one holds it. Each
 * change also restores the joining of equal neighbours, on which equality relies.
 */
#include "MarkdownAttributedString.h"

#include <algorithm>

namespace tessary {

MarkdownAttributedString::MarkdownAttributedString(const QString &text, const MarkdownTextAttributes &attributes)
{
    append(text, attributes);
}

void MarkdownAttributedString::append(QStringView text, const MarkdownTextAttributes &attributes)
{
    // An empty piece must add no run: a run of length 0 would break the comparison of strings that
    // show the same thing.
    if (text.isEmpty())
        return;
    const qsizetype start = m_text.size();
    m_text.append(text);
    // Equal attributes extend the last run, so appending "ab" and then "cd" in one style leaves a
    // single run of length 4.
    if (!m_runs.isEmpty() && m_runs.back().attributes == attributes)
        m_runs.back().length += text.size();
    else
        m_runs.append(Run{start, text.size(), attributes});
}

void MarkdownAttributedString::append(const MarkdownAttributedString &other)
{
    // Going through the other append joins the first run of the other string to the last one here
    // when their attributes match.
    for (const Run &run : other.m_runs)
        append(QStringView(other.m_text).sliced(run.start, run.length), run.attributes);
}

void MarkdownAttributedString::setFont(qsizetype from, const MarkdownFont &font)
{
    // Also covers the empty string, so from here on there is at least one run, the first starts at
    // 0 and the search below cannot give -1.
    if (from >= m_text.size())
        return;
    from = qMax<qsizetype>(0, from);
    // The run holding `from`: the last one starting at or before it.
    qsizetype index = std::upper_bound(m_runs.cbegin(), m_runs.cend(), from,
                                       [](qsizetype value, const Run &run) { return value < run.start; })
                      - m_runs.cbegin() - 1;
    // Splits a run that begins before the position. With runs 0-5 and 5-10 and a position of 7,
    // the second becomes 5-7 and 7-10, and index moves on to the new tail.
    if (m_runs[index].start < from) {
        Run tail = m_runs[index];
        tail.length = tail.start + tail.length - from;
        tail.start = from;
        m_runs[index].length = from - m_runs[index].start;
        m_runs.insert(++index, tail);
    }
    for (qsizetype i = index; i < m_runs.size(); ++i)
        m_runs[i].attributes.font = font;

    // Join what became equal; runs before the one ahead of `index` are untouched.
    const qsizetype firstChanged = qMax<qsizetype>(0, index - 1);
    // Compacts in place: kept is the last run of the result, and each later run either lengthens
    // it or moves into the next slot. Starting one run early lets the run ahead of the change join
    // too.
    qsizetype kept = firstChanged;
    for (qsizetype i = firstChanged + 1; i < m_runs.size(); ++i) {
        if (m_runs[kept].attributes == m_runs[i].attributes)
            m_runs[kept].length += m_runs[i].length;
        else
            m_runs[++kept] = m_runs[i];
    }
    m_runs.resize(kept + 1);
}

void MarkdownAttributedString::truncate(qsizetype size)
{
    if (size >= m_text.size())
        return;
    size = qMax<qsizetype>(0, size);
    m_text.truncate(size);
    // A run starting exactly at the cut has nothing left. With runs 0-4 and 4-9, truncating to 4
    // drops the second and leaves the first at length 4; truncating to 0 drops both.
    while (!m_runs.isEmpty() && m_runs.back().start >= size)
        m_runs.removeLast();
    if (!m_runs.isEmpty())
        m_runs.back().length = size - m_runs.back().start;
}

// Positions outside the text get default attributes. The reference may point into the run list, so
// it must not be kept across a change to the string.
const MarkdownTextAttributes &MarkdownAttributedString::attributesAt(qsizetype position) const
{
    static const MarkdownTextAttributes none;
    const auto found = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                        [](qsizetype value, const Run &run) { return value < run.start; });
    if (found == m_runs.begin())
        return none;
    const Run &run = *(found - 1);
    return position < run.start + run.length ? run.attributes : none;
}

qsizetype MarkdownAttributedString::sharedPrefix(const MarkdownAttributedString &other, qsizetype known) const
{
    const qsizetype size = std::min(m_text.size(), other.m_text.size());
    qsizetype shared = std::clamp<qsizetype>(known, 0, size);
    // Compares characters first, which bounds the walk over the runs below.
    shared = std::mismatch(m_text.cbegin() + shared, m_text.cbegin() + size, other.m_text.cbegin() + shared).first
             - m_text.cbegin();
    // The runs holding each position up to there, side by side: the first whose attributes
    // differ ends the shared part.
    const auto runAt = [](const QList<Run> &runs, qsizetype position) {
        return std::upper_bound(runs.cbegin(), runs.cend(), position,
                                [](qsizetype value, const Run &run) { return value < run.start; })
               - runs.cbegin() - 1;
    };
    qsizetype position = std::clamp<qsizetype>(known, 0, shared);
    qsizetype mine = runAt(m_runs, position);
    qsizetype theirs = runAt(other.m_runs, position);
    while (position < shared && mine >= 0 && theirs >= 0 && mine < m_runs.size() && theirs < other.m_runs.size()) {
        const Run &a = m_runs[mine];
        const Run &b = other.m_runs[theirs];
        if (!(a.attributes == b.attributes))
            return position;
        const qsizetype aEnd = a.start + a.length;
        const qsizetype bEnd = b.start + b.length;
        // Advances to the nearer run end and steps whichever side ends there. If one string has
        // runs 0-3 and 3-8 and the other a single run 0-8, position becomes 3, the second run is
        // compared with the same long run, and a difference there returns 3.
        position = std::min(aEnd, bEnd);
        if (aEnd == position)
            ++mine;
        if (bEnd == position)
            ++theirs;
    }
    return std::min(position, shared);
}

} // namespace tessary
