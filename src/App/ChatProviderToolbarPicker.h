#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QStackedWidget;

namespace tessary {

class ChatViewModel;
class ProviderModelPicker;

// The chat model chooser in the main window's toolbar. While the chat knows provider models
// or provider availability it shows the full model picker (disabled while a reply is being
// generated); otherwise a plain picker over the names the local runtime lists, which stays
// usable during generation.
class ChatProviderToolbarPicker final : public QWidget {
    Q_OBJECT

public:
    // `onDownloadLocalModel` pulls an Ollama model by its exact identifier; without it the
    // model browser offers no download.
    ChatProviderToolbarPicker(ChatViewModel &chatModel, std::function<void(const QString &)> onDownloadLocalModel = {},
                              QWidget *parent = nullptr);

    void setLocalIsAvailable(bool available);

    ProviderModelPicker *providerPicker() const { return m_providerPicker; }
    QComboBox *localPicker() const { return m_localPicker; }
    bool showsProviderPicker() const;

    // A local model's name as the fallback picker shows it: every ":latest" removed.
    static QString localModelTitle(const QString &name);

private:
    void update();

    ChatViewModel &m_chatModel;
    QStackedWidget *m_stack;
    ProviderModelPicker *m_providerPicker;
    QComboBox *m_localPicker;
};

} // namespace tessary
