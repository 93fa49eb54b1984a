#pragma once

#include "LocalDataStoreHold.h"
#include "PrivateModeParticipant.h"
#include "PromptLibraryStoring.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tessary {

// The saved prompts and image presets, held in memory and saved through the storage at once
// on every change. A change whose save fails is undone and its reason shown in
// `errorMessage`. While private mode is on the library is read-only: saved prompts and
// presets can be reused, but nothing is added, removed, counted or written.
//
// Main thread only. Setters notify only when the value changes.
class PromptLibraryStore final : public QObject, public PrivateModeParticipant {
    Q_OBJECT

public:
    // Loads the library at once; a failed load leaves it empty with the reason in
    // `errorMessage`.
    explicit PromptLibraryStore(std::shared_ptr<PromptLibraryStoring> storage, QObject *parent = nullptr);

    const PromptLibraryDocument &document() const { return m_document; }
    void setDocument(const PromptLibraryDocument &document);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isReadOnly() const { return m_isReadOnly; }

    // The prompts of one category, most used first, then most recently used first.
    QList<SavedPrompt> promptsInCategory(PromptLibraryCategory category) const;
    // The prompt's text, counting the use unless read-only; none for an unknown id.
    std::optional<QString> usePrompt(const QUuid &id);
    // Saves a new prompt under the trimmed name and text; false when read-only, when either
    // is empty once trimmed, or when the save failed.
    bool savePrompt(const QString &name, const QString &text, PromptLibraryCategory category);
    void deletePrompt(const QUuid &id);

    // The preset as it was before this use, counting the use unless read-only.
    std::optional<ImageGenerationPreset> usePreset(const QUuid &id);
    bool savePreset(const ImageGenerationPreset &preset);
    void deletePreset(const QUuid &id);

    // Erases everything stored, or throws: the storage's failure, or a refusal while
    // read-only, since erasing then would leave the library in memory to be written back.
    void eraseLibrary();
    // While the local data cleanup empties the library's folder nothing is changed or saved; a
    // use is not counted.
    void setHeldByCleanup(bool held);
    // Writes into the store's folder take their writer from it (LocalDataStoreHold).
    const LocalDataStoreHold &cleanupHold() const { return m_cleanupHold; }

    void enterPrivateMode() override;
    void leavePrivateMode() override;
    std::optional<QString> privateModeDiscardDescription() const override { return std::nullopt; }

Q_SIGNALS:
    void documentChanged();
    void errorMessageChanged();
    void isReadOnlyChanged();

private:
    // Applies the change and saves; on failure puts the document back and shows why.
    bool commit(PromptLibraryDocument changed);
    void setErrorMessage(const std::optional<QString> &message);
    void setReadOnly(bool readOnly);

    std::shared_ptr<PromptLibraryStoring> m_storage;
    PromptLibraryDocument m_document;
    std::optional<QString> m_errorMessage;
    bool m_isReadOnly = false;
    LocalDataStoreHold m_cleanupHold{
        QStringLiteral("Wait for the local data cleanup to finish before changing the prompt library.")};
};

} // namespace tessary
