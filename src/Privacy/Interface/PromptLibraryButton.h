#pragma once

#include "PromptLibraryDocument.h"
#include "SavedItemPopover.h"

#include <functional>

namespace tessary {

// The text a prompt library button works on: read to save it, replaced whole on insert.
struct PromptTextBinding {
    std::function<QString()> read;
    std::function<void(const QString &)> write;
};

class PromptLibraryPopover;

// The small button beside a text the user writes that opens the prompt library for one
// category: save the text under a name, put a saved prompt back in its place, delete saved
// prompts. While private mode keeps the library read-only, saved prompts can still be put
// in, but nothing is saved, counted or deleted.
class PromptLibraryButton final : public SavedItemButton {
    Q_OBJECT

public:
    // The word for the category in the popover's title: "Chat", "Images", "Stories".
    static QString titleWord(PromptLibraryCategory category);

    PromptLibraryButton(PromptLibraryStore &library, PromptLibraryCategory category, PromptTextBinding text,
                        QWidget *parent = nullptr);

    PromptLibraryCategory category() const { return m_category; }
    QString text() const { return m_text.read ? m_text.read() : QString(); }
    void setText(const QString &text);

    PromptLibraryPopover *popover() const;

    // The owner's text changed; the popover's Save button follows.
    void textChanged();

protected:
    SavedItemPopover *makePopover() override;

private:
    PromptLibraryCategory m_category;
    PromptTextBinding m_text;
};

// The popover's content, a pop-up window below the button.
class PromptLibraryPopover final : public SavedItemPopover {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 360;
    static constexpr int maximumListHeight = 280;

    explicit PromptLibraryPopover(PromptLibraryButton &button);

    // The rows' insert and delete buttons, in list order.
    QList<QAbstractButton *> insertButtons() const { return rowButtons(false); }
    QList<QAbstractButton *> deleteButtons() const { return rowButtons(true); }

    void save() override;
    void insert(const QUuid &id);

    void refreshSave() override;

protected:
    void rebuildRows() override;

private:
    PromptLibraryButton &m_button;
};

} // namespace tessary
