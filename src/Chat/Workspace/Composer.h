#pragma once

#include "ChatImageAttachment.h"
#include "ModelDescriptor.h"
#include "ReferenceImageFileLoader.h"

#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class ChatViewModel;
class ComposerDraftImageStrip;
class ComposerStatusLayout;
class ComposerTextField;
class PromptLibraryButton;
class PromptLibraryStore;

// The bottom strip of the chat workspace: the dictation strip, the images waiting to be sent,
// the message field with the attach and send/stop buttons, and a status row with the
// extended-thinking checkbox, where the selected model runs and the keyboard hint. Reads and
// writes the chat session itself (draft text and images, send, stop); the session must
// outlive the composer.
//
// Keys: Return in the field sends when sending is possible; Alt+Return or Shift+Return insert
// a line break; Ctrl+Return presses Send while it is shown and enabled; Ctrl+Period presses
// Stop while a generation runs.
class Composer : public QWidget {
    Q_OBJECT

public:
    // Where the dictation of the composer stands; only `idle` lets a message go.
    enum class DictationState { idle, requestingPermission, capturing, readyToFinish, finalizing };

    static constexpr qint64 maximumReferenceBytes = 10485760;
    static constexpr qint64 maximumDraftBytes = 33554432;
    static constexpr qsizetype maximumDraftImages = 4;
    static constexpr int maximumWidth = 900;

    Composer(ChatViewModel &model, ReferenceImageFileLoader referenceLoader, QWidget *parent = nullptr);
    // With the system's file access and the 10 MiB per-image maximum.
    Composer(ChatViewModel &model, bool stackIsAvailable, QWidget *parent = nullptr);
    ~Composer() override;

    // Whether the local runtime answered, as the main window last saw it.
    void setStackIsAvailable(bool available);
    bool stackIsAvailable() const { return m_stackIsAvailable; }

    // The dictation strip shown above the draft images, and the state of its session. Without
    // a strip nothing is shown and dictation stays idle.
    void setDictationControls(QWidget *controls);
    void setDictationState(DictationState state);
    DictationState dictationState() const { return m_dictationState; }

    // What a dictation's text belongs to: the active conversation (upper-case UUID, or "new"),
    // the selected model, whether private mode holds the saved state, whether a generation
    // runs; joined with "|". A dictation hands its text over only while this is unchanged.
    static QString dictationOwner(const ChatViewModel &model);
    QString dictationOwner() const;

    // Whether Return and the Send button may send now.
    static bool canSubmit(const ChatViewModel &model, DictationState dictation, bool stackIsAvailable);
    bool canSubmit() const;

    // Whether the selected model's provider takes a request for deeper reasoning.
    static bool offersExtendedThinking(const std::optional<ModelDescriptor> &descriptor);

    // The line that says where the selected model runs.
    static QString providerStatus(const ChatViewModel &model, bool stackIsAvailable);

    // Return in the field: sends when sending is possible, otherwise leaves everything as it is.
    void submit();
    // Opens the image chooser, one file of PNG, JPEG or WebP.
    void chooseAttachment();
    bool isChoosingAttachment() const { return m_chooser != nullptr; }
    // Reads the first chosen file into the draft images, within what the draft can still take.
    void importAttachment(const QStringList &files);
    // The draft image shown full size, while it is shown.
    QDialog *lightbox() const { return m_lightbox; }

    // Shows the prompt library's button first in the editor row, bound to the draft.
    void setPromptLibrary(PromptLibraryStore &library);
    PromptLibraryButton *promptLibraryButton() const { return m_promptLibrary; }

    ComposerTextField *textField() const { return m_field; }
    // Gives the message field keyboard focus.
    void focusField();

Q_SIGNALS:
    // A text for assistive technologies, posted as it happens.
    void announced(const QString &text);
    void dictationOwnerChanged(const QString &owner);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshSubmitButton();
    void syncDraftFromModel();
    void showLightbox(const ChatImageAttachment &attachment);
    void announce(const QString &text);
    void pressSendShortcut();
    void pressStopShortcut();
    void updateSymbolSizes();
    void updateOwner();

    ChatViewModel &m_model;
    ReferenceImageFileLoader m_referenceLoader;
    bool m_stackIsAvailable = false;
    DictationState m_dictationState = DictationState::idle;
    QString m_owner;
    bool m_showsStop = false;

    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QFrame *m_divider = nullptr;
    QPointer<QWidget> m_dictationControls;
    ComposerDraftImageStrip *m_images = nullptr;
    QWidget *m_editorRow = nullptr;
    PromptLibraryButton *m_promptLibrary = nullptr;
    QToolButton *m_attach = nullptr;
    ComposerTextField *m_field = nullptr;
    QToolButton *m_submit = nullptr;
    QCheckBox *m_extendedThinking = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_hint = nullptr;
    ComposerStatusLayout *m_statusLayout = nullptr;
    QShortcut *m_sendShortcut = nullptr;
    QShortcut *m_sendEnterShortcut = nullptr;
    QShortcut *m_stopShortcut = nullptr;
    QPointer<QFileDialog> m_chooser;
    QPointer<QDialog> m_lightbox;
};

} // namespace tessary
