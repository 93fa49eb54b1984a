/*
 * Keeps the story bible in step with one scene. A scene with a canonChanges array has its entries
 * applied in order: a change with an id edits an existing entry, and one without adds a new entry.
 * Only a scene lacking that array falls back to its continuity summary. Every text is trimmed on
 * the way in, and a change that breaks a rule is skipped without stopping the rest.
 */
#include "StoryBible.h"

#include "StoryMechanicsRules.h"

#include <QRegularExpression>

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype canonTextLimit = 600;
constexpr qsizetype canonSubjectLimit = 80;
constexpr qsizetype canonSubjectCount = 6;
constexpr qsizetype canonIDLimit = 80;

bool isCanonStatus(const QString &status)
{
    return status == u"active"_s || status == u"resolved"_s || status == u"superseded"_s;
}

bool isCanonKind(const QString &kind)
{
    return kind == u"rule"_s || kind == u"promise"_s || kind == u"event"_s || kind == u"fact"_s
           || kind == u"transformation"_s;
}

bool isCanonID(const QString &id)
{
    // Accepts the two forms canonID builds, such as "canon-4-2" and "canon-4-legacy".
    static const QRegularExpression pattern(u"^canon-\\d+-(?:\\d+|legacy)$"_s);
    // \d stays ASCII: the ids are built from plain decimal numbers.
    return id.size() <= canonIDLimit && pattern.match(id).hasMatch();
}

std::optional<QString> trimmedString(const JSONValue &value)
{
    const QString *text = value.stringValue();
    return trimmedNonEmpty(text ? std::optional(*text) : std::nullopt);
}

QStringList canonSubjects(const JSONValue &value)
{
    QStringList subjects;
    if (const JSONValue::Array *list = value.arrayValue()) {
        for (const JSONValue &element : *list) {
            if (const QString *text = element.stringValue()) {
                // Trimming first keeps leading blanks from using up the 80 characters.
                const QString subject = leadingCharacters(text->trimmed(), canonSubjectLimit);
                if (!subject.isEmpty())
                    subjects.append(subject);
            }
        }
    }
    // Repeated names are dropped before the cut to six, so they do not take places from others.
    subjects = uniqueNames(subjects);
    if (subjects.size() > canonSubjectCount)
        subjects.resize(canonSubjectCount);
    return subjects;
}

QString canonID(std::int64_t sceneNumber, const QString &suffix)
{
    return u"canon-"_s + QString::number(sceneNumber) + u'-' + suffix;
}

} // namespace

void applyCanonChanges(const StoryScene &scene, std::int64_t sceneNumber, StoryMechanicsState &state)
{
    if (scene.extensions.isEmpty())
        return;
    if (const JSONValue::Array *changes = scene.extensions.value(u"canonChanges"_s).arrayValue()) {
        const qsizetype count = std::min(changes->size(), canonChangesRead);
        for (qsizetype index = 0; index < count; ++index) {
            const JSONValue::Object *change = changes->at(index).objectValue();
            if (!change)
                continue;
            const auto statusMember = change->constFind(u"status"_s);
            const QString *status = statusMember == change->cend() ? nullptr : statusMember->stringValue();
            // A missing status is fine, but an unknown one discards the whole change, including
            // its text.
            if (status && !isCanonStatus(*status))
                continue;
            const QString text =
                leadingCharacters(trimmedString(change->value(u"text"_s)).value_or(QString()), canonTextLimit);
            const QStringList subjects = canonSubjects(change->value(u"subjects"_s));

            if (const std::optional<QString> id = trimmedString(change->value(u"id"_s))) {
                if (!isCanonID(*id))
                    continue;
                const auto entry = std::find_if(state.bible.begin(), state.bible.end(),
                                                [&id](const StoryBibleEntry &e) { return e.id == *id; });
                // A well-formed id that matches no entry is skipped; it never creates one.
                if (entry == state.bible.end())
                    continue;
                // Only what the change supplies is overwritten; kind and source scene stay as
                // first recorded.
                if (!text.isEmpty())
                    entry->text = text;
                if (status)
                    entry->status = *status;
                // Tests for the key rather than the content, so an empty "subjects" list clears
                // the entry's subjects.
                if (change->contains(u"subjects"_s))
                    entry->subjects = subjects;
                entry->updatedScene = sceneNumber;
                continue;
            }

            const QString *kind = change->value(u"kind"_s).stringValue();
            if (!kind || !isCanonKind(*kind) || text.isEmpty())
                continue;
            // Compares with entries of any status, including those added earlier in this loop, so
            // restating a resolved fact does not bring it back as a new entry.
            const bool repeated = std::any_of(state.bible.cbegin(), state.bible.cend(), [&](const StoryBibleEntry &e) {
                return e.kind == *kind && sameOnceLowerCased(e.text, text);
            });
            if (repeated)
                continue;
            StoryBibleEntry entry;
            // The position counts skipped changes too: if scene 4's first change is skipped, its
            // second still becomes "canon-4-2". This keeps ids distinct within the list.
            entry.id = canonID(sceneNumber, QString::number(index + 1));
            entry.kind = *kind;
            entry.text = text;
            entry.status = status ? *status : u"active"_s;
            entry.subjects = subjects;
            entry.sourceScene = sceneNumber;
            entry.updatedScene = sceneNumber;
            state.bible.append(entry);
        }
        // Even an empty canonChanges array ends here, so the summary is not filed as well.
        return;
    }
    // The summary is kept at full length, without the 600 limit or the check for repeats. Its id
    // passes isCanonID, so a later scene's change can update or resolve it.
    if (const std::optional<QString> summary = trimmedString(scene.extensions.value(u"continuitySummary"_s))) {
        StoryBibleEntry entry;
        entry.id = canonID(sceneNumber, u"legacy"_s);
        entry.kind = u"event"_s;
        entry.text = *summary;
        entry.status = u"active"_s;
        entry.sourceScene = sceneNumber;
        entry.updatedScene = sceneNumber;
        entry.legacy = true;
        state.bible.append(entry);
    }
}

} // namespace tessary
