// Private mode in the window: the notice naming the cloud providers that receive what is sent,
// and the confirmation for leaving it.
#include "ContentView.h"

#include "ChatViewModel.h"
#include "ImageGenerationViewModel.h"
#include "MessageBoxTitle.h"
#include "PrivateModeController.h"
#include "StoryWorkspaceCoordinating.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tessary {

namespace {

using Kind = WorkspaceDestination::Kind;

} // namespace

// Works from its arguments alone, without reading the window. The result holds cloud providers in
// the order they are found, and is empty when nothing leaves the computer.
QList<ProviderID> ContentView::noticeProviders(const WorkspaceDestination &destination,
                                               const std::optional<ModelID> &chatModel,
                                               const std::optional<ModelID> &imageModel, bool galleryShowsVideos,
                                               const std::optional<ModelID> &storyTextModel,
                                               const std::optional<ModelID> &storyIllustrationModel)
{
    QList<ProviderID> providers;
    // Skips an unset model, one that runs on the device, and a provider already listed. Stories
    // whose text and illustration models share one provider thus name it once.
    const auto addCloud = [&providers](const std::optional<ModelID> &model) {
        if (model && !isOnDevice(model->providerID()) && !providers.contains(model->providerID()))
            providers.append(model->providerID());
    };
    switch (destination.kind) {
    case Kind::chat:
    case Kind::conversation:
        addCloud(chatModel);
        break;
    case Kind::images:
        addCloud(imageModel);
        break;
    // The two sides of the gallery differ: the videos name Runware whatever model is selected,
    // while the images follow the image model and may name nobody.
    case Kind::gallery:
        if (galleryShowsVideos)
            providers.append(ProviderID::runware);
        else
            addCloud(imageModel);
        break;
    case Kind::stories:
        addCloud(storyTextModel);
        addCloud(storyIllustrationModel);
        break;
    case Kind::video:
        providers.append(ProviderID::runware);
        break;
    // Speech adds no provider, so the notice stays hidden on that page.
    case Kind::speech:
        break;
    }
    return providers;
}

// Expects at least one provider. One gives "A receives ... its own terms."; three give "A, B and C
// receive ... their own terms."
QString ContentView::noticeText(const QList<ProviderID> &providers)
{
    QStringList names;
    for (const ProviderID provider : providers)
        names.append(displayName(provider));
    const bool several = names.size() > 1;
    // takeLast also removes the name from the list, so it must come before the join below: of A, B
    // and C, the join then yields "A, B" and C follows the "and".
    const QString last = several ? names.takeLast() : QString();
    const QString named = several ? names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last : names.value(0);
    return QStringLiteral("Private mode keeps nothing on this computer, but ") + named
           + (several ? QStringLiteral(" receive") : QStringLiteral(" receives"))
           + QStringLiteral(" what you send under ")
           + (several ? QStringLiteral("their own terms.") : QStringLiteral("its own terms."));
}

// Call again whenever the destination, a selected model, the gallery's side or private mode
// changes, as all of them are read afresh here. With private mode off the list stays empty and the
// notice is hidden.
void ContentView::updateNotice()
{
    QList<ProviderID> providers;
    if (m_deps.privateMode && m_deps.privateMode->isActive()) {
        const std::optional<ModelID> imageModel =
            m_deps.imageModel ? m_deps.imageModel->selectedProviderModelID() : std::nullopt;
        StoryWorkspaceCoordinating *stories = m_deps.storyModel;
        providers = noticeProviders(m_destination, m_chatModel.selectedProviderModelID(), imageModel,
                                    m_galleryShowsVideos, stories ? stories->selectedTextModelID() : std::nullopt,
                                    stories ? stories->selectedImageModelID() : std::nullopt);
    }
    // An empty list would make a sentence without a name, so the old text is left in the hidden
    // label.
    if (!providers.isEmpty())
        m_notice->setText(noticeText(providers));
    m_notice->setVisible(!providers.isEmpty());
}

// Runs only while an exit waits for confirmation. The last test keeps a second box from opening
// over the one already recorded.
void ContentView::presentLeavePrivateMode()
{
    PrivateModeController *privateMode = m_deps.privateMode;
    if (!privateMode || !privateMode->isConfirmingExit() || m_leavePrivateMode)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Leave Private Mode?"),
                                QStringLiteral("Leave Private Mode?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("leave-private-mode-confirmation"));
    box->setInformativeText(privateMode->discardSummary().value_or(QString()));
    QPushButton *discard = box->addButton(QStringLiteral("Discard and Leave"), QMessageBox::DestructiveRole);
    // Return keeps private mode on, as does Escape, because this is the only button with the
    // reject role. Discarding takes a deliberate choice of the other button.
    box->setDefaultButton(box->addButton(QStringLiteral("Stay Private"), QMessageBox::RejectRole));
    connect(discard, &QPushButton::clicked, this, [privateMode] {
        // The request is closed before private mode is left, so leave() does not run with a
        // confirmation still pending.
        privateMode->setConfirmingExit(false);
        privateMode->leave();
    });
    // However the dialog goes away, the request is over.
    connect(box, &QMessageBox::finished, this, [privateMode] { privateMode->setConfirmingExit(false); });
    m_leavePrivateMode = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    fitMessageBoxTitle(*box);
    // Returns at once and leaves the event loop running; the answer arrives through the
    // connections above.
    box->open();
}

} // namespace tessary
