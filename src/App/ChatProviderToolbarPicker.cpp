/*
 * Shows one of two stacked pickers and refills it from the chat view model. Each relevant model
 * signal leads to update, which chooses the page and copies the model's state into it. Choices go
 * the other way, from the picker into the chat view model, whose own signals then bring the
 * pickers up to date.
 */
#include "ChatProviderToolbarPicker.h"

#include "ChatViewModel.h"
#include "ProviderModelPicker.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QStackedWidget>

namespace tessary {

// The chat model is held by reference, here and in the selection callback, so it must outlive this
// widget. The stack is declared before the pickers because it is passed to them as their parent.
ChatProviderToolbarPicker::ChatProviderToolbarPicker(ChatViewModel &chatModel,
                                                     std::function<void(const QString &)> onDownloadLocalModel,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_chatModel(chatModel)
    , m_stack(new QStackedWidget(this))
    , m_providerPicker(new ProviderModelPicker({220.0, true, QStringLiteral("Chat model"),
                                                [&chatModel](const ModelID &id) { chatModel.selectProviderModel(id); },
                                                std::move(onDownloadLocalModel)},
                                               m_stack))
    , m_localPicker(new QComboBox(m_stack))
{
    setObjectName(QStringLiteral("chat-toolbar-picker"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_stack->addWidget(m_providerPicker);
    m_stack->addWidget(m_localPicker);

    m_localPicker->setObjectName(QStringLiteral("chat-local-model-picker"));
    m_localPicker->setAccessibleName(QStringLiteral("Model"));
    m_localPicker->setToolTip(QStringLiteral("Choose a local model"));
    m_localPicker->setMinimumWidth(180);
    m_localPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Qt emits activated only for a choice by the user, so refilling the box in update never
    // writes a selection back to the model.
    connect(m_localPicker, &QComboBox::activated, this, [this](int index) {
        // The listed name is stored unchanged, ":latest" and all.
        const QString name = m_localPicker->itemData(index).toString();
        // An index without a stored name yields an empty string, which must not replace the
        // selected model.
        if (!name.isEmpty())
            m_chatModel.setSelectedModel(name);
    });

    // The chat view model opens and closes the model browser through its own flag.
    connect(m_providerPicker, &ProviderModelPicker::browserPresentedChanged, this,
            [this](bool presented) { m_chatModel.setModelPickerPresented(presented); });
    // Together with the connection above, this mirrors the flag both ways: closing the browser
    // clears it, and setting it from elsewhere opens the browser.
    connect(&m_chatModel, &ChatViewModel::isModelPickerPresentedChanged, this,
            [this] { m_providerPicker->setBrowserPresented(m_chatModel.isModelPickerPresented()); });

    // The braced list deduces a single type, so a signal with different parameters cannot join it
    // and needs its own connect.
    for (auto signal : {&ChatViewModel::providerModelsChanged, &ChatViewModel::providerAvailabilityChanged,
                        &ChatViewModel::selectedProviderModelIDChanged, &ChatViewModel::availableModelsChanged,
                        &ChatViewModel::selectedModelChanged, &ChatViewModel::isGeneratingChanged})
        connect(&m_chatModel, signal, this, &ChatProviderToolbarPicker::update);
    // The connections report only later changes, so the first fill is done by hand.
    update();
}

void ChatProviderToolbarPicker::setLocalIsAvailable(bool available)
{
    m_providerPicker->setLocalIsAvailable(available);
}

bool ChatProviderToolbarPicker::showsProviderPicker() const
{
    return m_stack->currentWidget() == m_providerPicker;
}

QString ChatProviderToolbarPicker::localModelTitle(const QString &name)
{
    // Works on a copy, since remove edits in place. "demo:latest" becomes "demo", while "demo:7b"
    // and "demo:LATEST" stay as they are.
    return QString(name).remove(QStringLiteral(":latest"), Qt::CaseSensitive);
}

void ChatProviderToolbarPicker::update()
{
    // Availability alone is enough, so the provider picker also appears while its model list is
    // still empty.
    const bool provider = !m_chatModel.providerModels().isEmpty() || !m_chatModel.providerAvailability().isEmpty();
    m_stack->setCurrentWidget(provider ? static_cast<QWidget *>(m_providerPicker) : m_localPicker);
    if (provider) {
        m_providerPicker->setModels(m_chatModel.providerModels());
        m_providerPicker->setAvailability(m_chatModel.providerAvailability());
        m_providerPicker->setSelectedModelID(m_chatModel.selectedProviderModelID());
        m_providerPicker->setEnabled(!m_chatModel.isGenerating());
        // The hidden local list may go stale here, which does no harm because switching back
        // rebuilds it from scratch.
        return;
    }
    // Clearing and refilling move the current index; the blocker holds back the box's signals for
    // that until this function returns.
    const QSignalBlocker blocker(m_localPicker);
    m_localPicker->clear();
    // Stays -1 when the selected model is not listed. Setting it explicitly matters, because Qt
    // makes the first item added to an empty box current; -1 undoes that and lets the placeholder
    // show.
    int selected = -1;
    for (const LocalModel &model : m_chatModel.availableModels()) {
        m_localPicker->addItem(localModelTitle(model.name), model.name);
        if (model.name == m_chatModel.selectedModel())
            selected = m_localPicker->count() - 1;
    }
    m_localPicker->setCurrentIndex(selected);
    // Never an empty, unlabelled box.
    m_localPicker->setPlaceholderText(m_localPicker->count() == 0 ? QStringLiteral("No Local Models")
                                                                  : QStringLiteral("Choose a Model"));
}

} // namespace tessary
