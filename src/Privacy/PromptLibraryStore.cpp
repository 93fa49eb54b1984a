/*
 * Holds the prompt library in memory and writes changes through to the storage. Methods that
 * change a record edit a copy of the document and pass it to commit(), which shows it, saves it
 * and puts the old one back if the save fails. Two gates stand in front of that: read-only mode,
 * which the public methods test themselves, and the cleanup hold, which commit() tests. Failures
 * caught while loading or saving end up in the error message instead of reaching the caller; only
 * eraseLibrary() lets them through.
 */
#include "PromptLibraryStore.h"

#include "PromptLibraryStorageError.h"
#include "TessaryError.h"

#include <algorithm>
#include <limits>

namespace tessary {

namespace {

// Both ends trimmed of white space and line breaks, Unicode's included.
QString trimmedText(const QString &text)
{
    return text.trimmed();
}

// Adds one use now.
template <class Record>
void countUse(Record &record)
{
    // Stops at the largest value, because one more would be signed overflow, which is undefined.
    record.useCount =
        record.useCount == std::numeric_limits<std::int64_t>::max() ? record.useCount : record.useCount + 1;
    record.updatedAt = Timestamp::now();
}

} // namespace

// A failed load leaves an empty document and a message, so construction still succeeds. Both
// members are set directly, since nothing can be connected to the signals yet.
PromptLibraryStore::PromptLibraryStore(std::shared_ptr<PromptLibraryStoring> storage, QObject *parent)
    : QObject(parent)
    , m_storage(std::move(storage))
{
    Q_ASSERT(m_storage);
    try {
        m_document = m_storage->load();
    } catch (...) {
        m_document = {};
        m_errorMessage = tessary::errorMessage(std::current_exception());
    }
}

void PromptLibraryStore::setDocument(const PromptLibraryDocument &document)
{
    if (m_document == document)
        return;
    // The member changes before the signal, so a slot that reads the store sees the new document.
    m_document = document;
    Q_EMIT documentChanged();
}

void PromptLibraryStore::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void PromptLibraryStore::setReadOnly(bool readOnly)
{
    if (m_isReadOnly == readOnly)
        return;
    m_isReadOnly = readOnly;
    Q_EMIT isReadOnlyChanged();
}

// Does not look at m_isReadOnly, so callers must have done so. The save runs even when nothing
// differs from the current document; only the signal is skipped then.
bool PromptLibraryStore::commit(PromptLibraryDocument changed)
{
    // The folder is on its way to the Trash: a save would bring it back.
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setErrorMessage(*held);
        return false;
    }
    const PromptLibraryDocument before = m_document;
    // Observers see the change before it is on disk. After a failed save they get a second
    // documentChanged with the old content, ahead of the error message.
    setDocument(changed);
    try {
        m_storage->save(changed);
    } catch (...) {
        setDocument(before);
        setErrorMessage(tessary::errorMessage(std::current_exception()));
        return false;
    }
    setErrorMessage(std::nullopt);
    return true;
}

QList<SavedPrompt> PromptLibraryStore::promptsInCategory(PromptLibraryCategory category) const
{
    QList<SavedPrompt> prompts;
    for (const SavedPrompt &prompt : m_document.prompts) {
        if (prompt.category == category)
            prompts.append(prompt);
    }
    // Most used first, then the most recently updated; full ties keep the order in which they were
    // saved. Use counts 2, 5, 5 with update times 10:00, 9:00, 11:00 come out as third, second,
    // first.
    std::stable_sort(prompts.begin(), prompts.end(), [](const SavedPrompt &a, const SavedPrompt &b) {
        if (a.useCount != b.useCount)
            return a.useCount > b.useCount;
        return a.updatedAt > b.updatedAt;
    });
    return prompts;
}

std::optional<QString> PromptLibraryStore::usePrompt(const QUuid &id)
{
    const auto found = std::find_if(m_document.prompts.cbegin(), m_document.prompts.cend(),
                                    [&id](const SavedPrompt &prompt) { return prompt.id == id; });
    if (found == m_document.prompts.cend())
        return std::nullopt;
    const QString text = found->text;
    // The text is still handed out, just not counted. Testing the hold here keeps commit() from
    // setting its refusal message for a mere use.
    if (m_isReadOnly || m_cleanupHold.isHeld())
        return text;
    PromptLibraryDocument changed = m_document;
    // The position found in m_document is valid in the copy too, as both hold the same list. It
    // must be worked out before commit() replaces m_document.
    countUse(changed.prompts[found - m_document.prompts.cbegin()]);
    // The result is ignored on purpose of the return value: a use that could not be saved still
    // yields the text, and the message reports the failure.
    commit(std::move(changed));
    return text;
}

// Returns false without a message when read-only or when the name or text is blank after trimming.
// Names or texts over the limits are caught by the storage's validation, and then commit() sets
// the message.
bool PromptLibraryStore::savePrompt(const QString &name, const QString &text, PromptLibraryCategory category)
{
    if (m_isReadOnly)
        return false;
    const QString trimmedName = trimmedText(name);
    const QString trimmedBody = trimmedText(text);
    if (trimmedName.isEmpty() || trimmedBody.isEmpty())
        return false;
    const Timestamp now = Timestamp::now();
    PromptLibraryDocument changed = m_document;
    changed.prompts.append(SavedPrompt{QUuid::createUuid(), category, trimmedName, trimmedBody, 0, now, now});
    return commit(std::move(changed));
}

void PromptLibraryStore::deletePrompt(const QUuid &id)
{
    if (m_isReadOnly)
        return;
    PromptLibraryDocument changed = m_document;
    // An unknown id removes nothing, yet the document is still saved.
    changed.prompts.removeIf([&id](const SavedPrompt &prompt) { return prompt.id == id; });
    commit(std::move(changed));
}

std::optional<ImageGenerationPreset> PromptLibraryStore::usePreset(const QUuid &id)
{
    const auto found = std::find_if(m_document.imagePresets.cbegin(), m_document.imagePresets.cend(),
                                    [&id](const ImageGenerationPreset &preset) { return preset.id == id; });
    if (found == m_document.imagePresets.cend())
        return std::nullopt;
    // Copied before the use is counted, so the caller gets the previous useCount and updatedAt.
    const ImageGenerationPreset preset = *found;
    if (m_isReadOnly || m_cleanupHold.isHeld())
        return preset;
    PromptLibraryDocument changed = m_document;
    countUse(changed.imagePresets[found - m_document.imagePresets.cbegin()]);
    commit(std::move(changed));
    return preset;
}

// Unlike savePrompt(), keeps the id, use count and times the caller supplied; only the name is
// trimmed and must not be blank.
bool PromptLibraryStore::savePreset(const ImageGenerationPreset &preset)
{
    if (m_isReadOnly)
        return false;
    ImageGenerationPreset kept = preset;
    kept.name = trimmedText(preset.name);
    if (kept.name.isEmpty())
        return false;
    PromptLibraryDocument changed = m_document;
    changed.imagePresets.append(kept);
    return commit(std::move(changed));
}

void PromptLibraryStore::deletePreset(const QUuid &id)
{
    if (m_isReadOnly)
        return;
    PromptLibraryDocument changed = m_document;
    changed.imagePresets.removeIf([&id](const ImageGenerationPreset &preset) { return preset.id == id; });
    commit(std::move(changed));
}

void PromptLibraryStore::eraseLibrary()
{
    if (m_isReadOnly)
        throw PromptLibraryStorageError(PromptLibraryStorageError::Case::readOnly);
    // The storage goes first: if it throws, the document in memory stays as it was. Going through
    // commit() would write a new, empty file instead.
    m_storage->eraseLibrary();
    setDocument({});
    setErrorMessage(std::nullopt);
}

void PromptLibraryStore::setHeldByCleanup(bool held)
{
    m_cleanupHold.setHeld(held);
    // Clears only the hold's own refusal; a message about another failure stays.
    if (!held && m_errorMessage == m_cleanupHold.refusalText())
        setErrorMessage(std::nullopt);
}

// The loaded document stays readable. Since read-only mode blocks every change to it, leaving has
// nothing to restore.
void PromptLibraryStore::enterPrivateMode()
{
    setReadOnly(true);
}

void PromptLibraryStore::leavePrivateMode()
{
    setReadOnly(false);
}

} // namespace tessary
