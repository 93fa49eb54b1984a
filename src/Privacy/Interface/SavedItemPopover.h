#pragma once

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class PromptLibraryStore;
class SavedItemPopover;

// A small button that opens a popover of items kept in the prompt library: a name for what is
// saved next, the saved items as rows, the library's error. What is saved and what a row does
// is the subclass's.
class SavedItemButton : public QToolButton {
    Q_OBJECT

public:
    ~SavedItemButton() override;

    PromptLibraryStore &library() const { return m_library; }

    bool isPresented() const { return m_popover != nullptr; }
    void setPresented(bool presented);
    SavedItemPopover *presentedPopover() const { return m_popover; }

    const QString &proposedName() const { return m_proposedName; }
    void setProposedName(const QString &name);

    // Puts the popover below the button, or above it where the screen ends first.
    void placePopover();

Q_SIGNALS:
    void proposedNameChanged();

protected:
    SavedItemButton(PromptLibraryStore &library, QWidget *parent);

    virtual SavedItemPopover *makePopover() = 0;

private:
    PromptLibraryStore &m_library;
    QString m_proposedName;
    QPointer<SavedItemPopover> m_popover;
};

// One saved item: its own button and a delete button on a rounded background.
class SavedItemRow final : public QWidget {
public:
    // Object names start with `prefix` ("<prefix>-row", "<prefix>-delete"); `makeButton` makes
    // the item's own button, first in the focus chain.
    SavedItemRow(const QString &prefix, const QString &name, bool readOnly,
                 const std::function<QAbstractButton *(QWidget *row)> &makeButton, QWidget *parent);

    QAbstractButton *itemButton() const { return m_item; }
    QAbstractButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QAbstractButton *m_item;
    QToolButton *m_delete;
};

// The popover's frame, a pop-up window below its button: the title, a note shown while the
// library is read-only, then the name field with Save, the rows and the error line.
class SavedItemPopover : public QFrame {
    Q_OBJECT

public:
    QLabel *title() const { return m_title; }
    QLabel *readOnlyNote() const { return m_readOnlyNote; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QLabel *emptyLabel() const { return m_empty; }
    QScrollArea *list() const { return m_list; }
    QLabel *errorLabel() const { return m_error; }

    virtual void save() = 0;
    virtual void refreshSave() = 0;
    void refresh();

protected:
    // Object names start with `prefix` ("<prefix>-popover", "<prefix>-title", …).
    SavedItemPopover(SavedItemButton &button, const QString &prefix, const QString &title, const QString &readOnlyText,
                     int width);

    // The column the parts go into, for what a subclass shows between the note and the name.
    QVBoxLayout &column() const { return *m_column; }
    // Adds the name field, the list and the error line, connects them and fills the list.
    void finish(const QString &nameLabel, const QString &emptyText);

    virtual void rebuildRows() = 0;
    // Deletes the rows later: the list may change from inside a click on one of its own rows.
    void clearRows();
    void addRow(SavedItemRow *row);
    void finishRows(bool empty, int maximumListHeight);
    QWidget *rowsParent() const { return m_rows; }
    QList<QAbstractButton *> rowButtons(bool deleteButtons) const;

    void hideEvent(QHideEvent *event) override;

private:
    SavedItemButton &m_button;
    QString m_prefix;
    QVBoxLayout *m_column;
    QLabel *m_title;
    QLabel *m_readOnlyNote;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_list = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace tessary
