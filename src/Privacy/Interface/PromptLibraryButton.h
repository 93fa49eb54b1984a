#pragma once

#include "PromptLibraryDocument.h"

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class PromptLibraryStore;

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
class PromptLibraryButton final : public QToolButton {
    Q_OBJECT

public:
    // The word for the category in the popover's title: "Chat", "Images", "Stories".
    static QString titleWord(PromptLibraryCategory category);

    PromptLibraryButton(PromptLibraryStore &library, PromptLibraryCategory category, PromptTextBinding text,
                        QWidget *parent = nullptr);
    ~PromptLibraryButton() override;

    PromptLibraryStore &library() const { return m_library; }
    PromptLibraryCategory category() const { return m_category; }
    QString text() const { return m_text.read ? m_text.read() : QString(); }
    void setText(const QString &text);

    bool isPresented() const { return m_popover != nullptr; }
    void setPresented(bool presented);
    PromptLibraryPopover *popover() const { return m_popover; }

    const QString &proposedName() const { return m_proposedName; }
    void setProposedName(const QString &name);

    // The owner's text changed; the popover's Save button follows.
    void textChanged();
    // Puts the popover below the button, or above it where the screen ends first.
    void placePopover();

Q_SIGNALS:
    void proposedNameChanged();

private:
    PromptLibraryStore &m_library;
    PromptLibraryCategory m_category;
    PromptTextBinding m_text;
    QString m_proposedName;
    QPointer<PromptLibraryPopover> m_popover;
};

// The popover's content, a pop-up window below the button.
class PromptLibraryPopover final : public QFrame {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 360;
    static constexpr int maximumListHeight = 280;

    explicit PromptLibraryPopover(PromptLibraryButton &button);

    QLabel *title() const { return m_title; }
    QLabel *readOnlyNote() const { return m_readOnlyNote; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *emptyLabel() const { return m_empty; }
    QScrollArea *list() const { return m_list; }
    QLabel *errorLabel() const { return m_error; }
    // The rows' insert and delete buttons, in list order.
    QList<QAbstractButton *> insertButtons() const;
    QList<QAbstractButton *> deleteButtons() const;

    void save();
    void insert(const QUuid &id);

    void refresh();
    void refreshSave();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void rebuildRows();

    PromptLibraryButton &m_button;
    QLabel *m_title;
    QLabel *m_readOnlyNote;
    QLineEdit *m_name;
    QPushButton *m_save;
    QLabel *m_empty;
    QScrollArea *m_list;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_errorRow;
    QLabel *m_errorIcon;
    QLabel *m_error;
};

} // namespace tessary
