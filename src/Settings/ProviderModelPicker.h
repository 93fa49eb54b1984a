#pragma once

#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderWorkspaceAvailability.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;

namespace tessary {

class CapsuleText;
class ModelBrowserSearchSource;
class ModelBrowserView;

// The one model picker of the workspaces: a compact button showing the selected model (a
// local or cloud icon, its name and a provider badge) that opens the model browser in a
// popup below it. It owns no data: everything it shows is derived from what it is given,
// and a choice leaves only through `onSelect`.
class ProviderModelPicker final : public QWidget {
    Q_OBJECT

public:
    using SelectAction = std::function<void(const ModelID &)>;

    struct Options {
        // The button's least width when it does not hug its content.
        std::optional<double> minimumWidth;
        // The button takes its content's width within 140...300 instead of the width offered.
        bool hugsContent = false;
        QString accessibilityName;
        SelectAction onSelect;
        // Downloads an Ollama model by its exact identifier; without it the browser offers none.
        std::function<void(const QString &)> onDownloadLocalModel;
        // Catalogue searches in the browser; a selected or downloading result closes it.
        std::shared_ptr<ModelBrowserSearchSource> searchSource;
    };

    explicit ProviderModelPicker(Options options, QWidget *parent = nullptr);
    ~ProviderModelPicker() override;

    // What the workspace offers now.
    void setModels(const QList<ModelDescriptor> &models);
    void setAvailability(const QList<ProviderWorkspaceAvailability> &availability);
    void setSelectedModelID(const std::optional<ModelID> &selectedModelID);
    void setLocalIsAvailable(bool available);

    // The browser flag. A caller that keeps its own flag follows browserPresentedChanged and
    // sets it back here; without one the picker keeps it alone.
    bool isBrowserPresented() const { return m_browserPresented; }
    void setBrowserPresented(bool presented);
    ModelBrowserView *browser() const;

    QString titleText() const;
    QString accessibilityValueText() const;

    // The derived values, as pure functions of the picker's inputs.
    static std::optional<ModelDescriptor> selectedModel(const QList<ModelDescriptor> &models,
                                                        const std::optional<ModelID> &selected);
    static std::optional<ProviderWorkspaceAvailability>
    selectedAvailability(const QList<ProviderWorkspaceAvailability> &availability,
                         const std::optional<ModelID> &selected);
    // The selected identifier's model part with its white space collapsed, at most 80
    // characters and "…"; "Selected model" when nothing is left; none without a selection.
    static std::optional<QString> fallbackDisplayName(const std::optional<ModelID> &selected);
    static QString accessibilityValueText(const QList<ModelDescriptor> &models,
                                          const QList<ProviderWorkspaceAvailability> &availability,
                                          const std::optional<ModelID> &selected);
    // What the browser lists under "Needs attention".
    static QList<ProviderWorkspaceAvailability>
    browserAvailability(const QList<ProviderWorkspaceAvailability> &availability, bool localIsAvailable,
                        const std::optional<ModelID> &selected, const QList<ModelDescriptor> &models);
    // The provider the label's icon and badge show; none without a selection.
    static std::optional<ProviderID> labelProvider(const QList<ModelDescriptor> &models,
                                                   const std::optional<ModelID> &selected);

Q_SIGNALS:
    void browserPresentedChanged(bool presented);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateLabel();
    void openBrowser();
    void closeBrowser();

    Options m_options;
    QList<ModelDescriptor> m_models;
    QList<ProviderWorkspaceAvailability> m_availability;
    std::optional<ModelID> m_selected;
    bool m_localIsAvailable = false;
    bool m_browserPresented = false;
    QPushButton *m_button;
    QLabel *m_icon;
    QLabel *m_title;
    CapsuleText *m_badge;
    QPointer<QFrame> m_popup;
};

} // namespace tessary
