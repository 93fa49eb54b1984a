// The image workspace's writing aids: prompt rewrites by a chosen writer with their undo,
// reference images, and a picture described by a vision model into a prompt.

#include "ImageGenerationViewModel.h"

#include "Cancellation.h"
#include "EventLoop.h"
#include "GenerationContext.h"
#include "InferenceBackend.h"
#include "InferenceError.h"
#include "LocalTextStopPending.h"
#include "ProviderRouter.h"
#include "ReferenceImageContent.h"
#include "TessaryError.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString referenceNotAcceptedText = u"The selected model does not accept reference images."_s;
const QString referenceRefusedText = u"Choose a PNG, JPEG, or WebP image within the reference-image limit."_s;
const QString recreationRefusedText = u"Choose a PNG, JPEG, or WebP image within the 10 MB limit."_s;
const QString noVisionModelText = u"Enable a vision-capable model in Settings before analyzing an image."_s;

// Resumes from the event loop: a task starts there, after its start has stored its handle.
struct WritingAidTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// The comparison is exact, so callers lower the case of the type first; "image/jpg" or a type with
// parameters is not accepted.
bool isSupportedReferenceType(const QString &lowerCasedType)
{
    return lowerCasedType == u"image/png" || lowerCasedType == u"image/jpeg" || lowerCasedType == u"image/webp";
}

// Only the first colon separates the provider from the model's own name: "a:b:c" gives "b:c", and
// an id without a colon is passed on whole.
QString modelNameForBackend(const ModelID &id)
{
    const QString &raw = id.rawValue();
    const qsizetype colon = raw.indexOf(u':');
    return colon < 0 ? raw : raw.mid(colon + 1);
}

// The text a chat model streams for `request`, up to `maximumReplyBytes` of UTF-8: a piece that
// would pass the cap is dropped and the rest still read. Cancellation is checked before each
// event and after the last. A local writer's stop that its runtime did not confirm is kept on
// the workspace for a retry before the failure goes on.
QCoro::Task<QString> collectModelText(QPointer<ImageGenerationViewModel> workspace,
                                      std::shared_ptr<ProviderRouter> router, ModelID model, QList<ChatMessage> request,
                                      CancellationToken token)
{
    // A task cancelled before its first turn stops here, before the router is asked for a backend.
    token.throwIfCancelled();
    const std::shared_ptr<ToolSupportingInferenceBackend> backend = co_await router->chatBackend(model, false, token);
    token.throwIfCancelled();
    GenerationContext context;
    // The backend gets the same token as the reading loop, so one cancel reaches both.
    context.cancellation = token;
    AsyncStream<InferenceEvent> stream = backend->stream(std::move(request), modelNameForBackend(model), context);
    QString text;
    qsizetype bytes = 0;
    try {
        while (true) {
            std::optional<InferenceEvent> event = co_await stream.next(token);
            // Checked before the end of the stream is: a cancelled stream that simply ends must
            // count as cancelled, not as a finished, shorter reply.
            token.throwIfCancelled();
            if (!event)
                break;
            if (event->kind() != InferenceEvent::Kind::token)
                continue;
            const qsizetype pieceBytes = event->text().toUtf8().size();
            // A piece is taken whole or not at all. With 65,530 bytes held, a 10-byte piece is
            // dropped, while a 6-byte piece after it still fits, as it reaches exactly 65,536.
            if (bytes + pieceBytes > ImagePromptRewrite::maximumReplyBytes)
                continue;
            bytes += pieceBytes;
            text += event->text();
        }
    } catch (const LocalTextStopPending &pending) {
        // The workspace may have been destroyed while the stream was awaited. The error goes on
        // either way, so the caller still sees a failed request.
        if (workspace)
            workspace->imageRecoveryStop().add(pending);
        throw;
    }
    co_return QString(text);
}

// Rethrows the stored error to learn its type. The pointer must not be null, so both callers test
// it first.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Everything a rewrite needs, copied when it starts, so that later changes to the form or the
// model choice do not alter a request under way.
struct RewriteJob {
    std::shared_ptr<ProviderRouter> router;
    ModelDescriptor writer;
    ModelDescriptor target;
    QList<ChatMessage> request;
    bool asksForNegative = false;
    QUuid id;
    PromptTextsBeforeEnhancement before;
    ImagePromptRewrite kind;
};

// Collects the writer's reply, parses it and puts the result into the form. Errors are stored
// rather than thrown out of the task, and the workspace is touched only if this rewrite is still
// the current one after the wait.
QCoro::Task<> runPromptRewrite(QPointer<ImageGenerationViewModel> workspace, RewriteJob job, CancellationToken token)
{
    co_await WritingAidTurn{};
    std::exception_ptr failure;
    std::optional<ImagePromptRewrite::ParsedReply> parsed;
    try {
        const QString reply = co_await collectModelText(workspace, job.router, job.writer.id, job.request, token);
        parsed = ImagePromptRewrite::parseReply(reply, job.asksForNegative);
        // A reply without a usable prompt takes the same path as a failed request, so the form
        // keeps its texts.
        if (!parsed)
            throw InferenceError::invalidResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested before the id is read through it. If rewrite B starts while A runs,
    // the workspace holds B's id, so A ends without changing the texts or clearing B's busy state.
    const auto current = [&] {
        return workspace && !token.isCancelled() && workspace->promptEnhancementID() == job.id;
    };
    if (failure) {
        // A cancelled or replaced rewrite ends silently and resets nothing, since the task, id and
        // busy flag may by now belong to its successor.
        if (isCancellation(failure) || !current())
            co_return;
        workspace->setPromptEnhancementError(job.kind.failureTitle() + u": "_s + errorMessage(failure));
        workspace->setIsEnhancingPrompt(false);
        workspace->setPromptEnhancementTask(std::nullopt);
        workspace->setPromptEnhancementID(std::nullopt);
        co_return;
    }
    if (!current())
        co_return;
    // These are the texts from the start of this rewrite. After rewriting A to B and then B to C,
    // B is stored here, so undo goes back one step and not to A.
    workspace->setPromptBeforeEnhancement(job.before);
    workspace->setPrompt(parsed->prompt);
    // Kept equal to the prompt just set, because undo is offered only while the two match.
    workspace->setEnhancedPrompt(parsed->prompt);
    // Without a negative prompt in the reply, the form's own one stays as it is.
    if (parsed->negativePrompt)
        workspace->setNegativePrompt(*parsed->negativePrompt);
    workspace->setPromptEnhancementNote(ImagePromptRewrite::enhancementNote(job.kind, job.target, job.writer));
    workspace->setIsEnhancingPrompt(false);
    workspace->setPromptEnhancementTask(std::nullopt);
    workspace->setPromptEnhancementID(std::nullopt);
}

// Works like the prompt rewrite, but the description goes into its own field; the form's prompt
// changes only when useRecreationPrompt is called.
QCoro::Task<> runRecreationAnalysis(QPointer<ImageGenerationViewModel> workspace,
                                    std::shared_ptr<ProviderRouter> router, ModelDescriptor visionModel,
                                    ChatImageAttachment image, QUuid id, CancellationToken token)
{
    co_await WritingAidTurn{};
    std::exception_ptr failure;
    QString description;
    try {
        const QString answer = co_await collectModelText(
            workspace, router, visionModel.id, ImageGenerationViewModel::recreationRequest(visionModel, image), token);
        description = strippingCodeFence(answer);
        // An answer that is empty once cleaned is reported as a failure instead of being shown as
        // a blank description.
        if (description.isEmpty())
            throw InferenceError::invalidResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    // The order matters: the workspace is tested before its id is read. An analysis that was
    // cancelled or replaced by a newer one leaves all fields alone.
    if ((failure && isCancellation(failure)) || !workspace || token.isCancelled()
        || workspace->recreationAnalysisID() != id)
        co_return;
    if (failure)
        workspace->setRecreationAnalysisError(errorMessage(failure));
    else
        workspace->setRecreationPrompt(description);
    // Success and failure both end here, so the busy state never outlasts the current analysis.
    workspace->setIsAnalyzingRecreationImage(false);
    workspace->setRecreationAnalysisTask(std::nullopt);
    workspace->setRecreationAnalysisID(std::nullopt);
}

} // namespace

// Captures the form and models in a job, cancels the rewrite before it and starts a new task under
// a new id. The form's texts stay unchanged until that task succeeds.
void ImageGenerationViewModel::rewritePrompt(const ImagePromptRewrite &kind)
{
    if (!canRewritePrompt())
        return;
    const std::optional<ModelDescriptor> writer = selectedPromptWriter();
    const std::optional<ModelDescriptor> target = selectedProviderModel();
    const std::shared_ptr<ProviderRouter> router = m_configuration.providerRouter;
    // The values are dereferenced below, so each is tested here whatever canRewritePrompt has
    // checked.
    if (!writer || !target || !router)
        return;
    RewriteJob job;
    job.router = router;
    job.writer = *writer;
    job.target = *target;
    // Decided once and used both for the request and for parsing, so the reply is read by the same
    // rule it was asked under.
    job.asksForNegative = ImagePromptRewrite::asksForNegative(*target);
    job.request =
        ImagePromptRewrite::systemPrompt(m_prompt, m_negativePrompt, *target, m_size, job.asksForNegative, kind);
    job.before = PromptTextsBeforeEnhancement{m_prompt, m_negativePrompt};
    job.kind = kind;

    setPromptEnhancementError(std::nullopt);
    setPromptEnhancementNote(std::nullopt);
    setPromptRewriteKind(kind);
    setIsEnhancingPrompt(true);
    // Cancelling is only a request, and the old task may still run to its end; the new id below is
    // what makes its outcome count for nothing.
    if (m_promptEnhancementTask)
        m_promptEnhancementTask->cancel();
    job.id = QUuid::createUuid();
    // Set before the task starts, because the task compares its own id with this one before it
    // writes anything.
    setPromptEnhancementID(job.id);
    // Becomes null when the workspace is destroyed, which the task can outlive while it waits for
    // the model.
    const QPointer<ImageGenerationViewModel> self(this);
    setPromptEnhancementTask(TaskHandle::start(
        [self, job](CancellationToken token) { return runPromptRewrite(self, job, std::move(token)); }));
}

// The direction is trimmed first, so one made only of spaces starts no rewrite.
void ImageGenerationViewModel::steerPrompt()
{
    const QString direction = m_promptSteerDirection.trimmed();
    if (!direction.isEmpty())
        rewritePrompt(ImagePromptRewrite::steer(direction));
}

// Undo is offered only while the prompt still reads exactly as the rewrite left it: one edited
// character withdraws it, and restoring that character brings it back. The negative prompt is not
// compared.
bool ImageGenerationViewModel::canRevertPromptEnhancement() const
{
    return m_promptBeforeEnhancement && m_enhancedPrompt && m_prompt == *m_enhancedPrompt;
}

void ImageGenerationViewModel::revertPromptEnhancement()
{
    if (!canRevertPromptEnhancement())
        return;
    // Copied because the stored texts are cleared below, while the setters still need both of
    // them.
    const PromptTextsBeforeEnhancement before = *m_promptBeforeEnhancement;
    setPrompt(before.prompt);
    setNegativePrompt(before.negativePrompt);
    // With both records cleared, a second call stops at the check above, so each rewrite can be
    // undone once.
    setPromptBeforeEnhancement(std::nullopt);
    setEnhancedPrompt(std::nullopt);
    setPromptEnhancementNote(std::nullopt);
    setPromptRewriteKind(std::nullopt);
}

// Adds the image only if the selected model takes references and every limit holds. A refusal sets
// an error message and leaves the list as it was.
bool ImageGenerationViewModel::addReferenceImage(const QByteArray &data, const QString &mimeType)
{
    const std::optional<ModelDescriptor> model = selectedProviderModel();
    if (!model || !model->imageOptions || !model->imageOptions->supportsReferenceImages) {
        setErrorMessage(referenceNotAcceptedText);
        return false;
    }
    const QString type = mimeType.toLower();
    const ReferenceImageLimits &limits = m_configuration.referenceLimits;
    // The total covers the images already held. Under the default limits, three of 10,485,760
    // bytes make 31,457,280, which leaves 2,097,152 for a fourth.
    std::int64_t held = 0;
    for (const ImageReference &reference : std::as_const(m_referenceImages))
        held += reference.data.size();
    // The content check comes last, so the decoder sees only data that passed the cheaper tests.
    // The declared type must match the content: JPEG bytes declared as "image/png" are refused.
    const bool accepted = isSupportedReferenceType(type) && !data.isEmpty() && data.size() <= limits.maximumBytes
                          && held + data.size() <= limits.maximumTotalBytes
                          && m_referenceImages.size() < limits.maximumCount
                          && referenceImageMIMEType(data) == std::optional<QString>(type);
    if (!accepted) {
        setErrorMessage(referenceRefusedText);
        return false;
    }
    // The change is made on a copy, so the setter receives a complete new list while the member
    // still holds the old one.
    QList<ImageReference> references = m_referenceImages;
    references.append(ImageReference{data, type});
    setReferenceImages(references);
    setErrorMessage(std::nullopt);
    return true;
}

void ImageGenerationViewModel::removeReferenceImage(qsizetype index)
{
    // An index outside the list is ignored; with two images, only 0 and 1 remove anything.
    if (index < 0 || index >= m_referenceImages.size())
        return;
    QList<ImageReference> references = m_referenceImages;
    references.removeAt(index);
    setReferenceImages(references);
}

void ImageGenerationViewModel::showErrorMessage(const QString &message)
{
    setErrorMessage(message);
}

// The choice is stored as an id and looked up on each call, so an id that is no longer in the list
// yields no model.
std::optional<ModelDescriptor> ImageGenerationViewModel::selectedVisionModel() const
{
    if (!m_selectedVisionModelID)
        return std::nullopt;
    for (const ModelDescriptor &model : m_visionModels) {
        if (model.id == *m_selectedVisionModelID)
            return model;
    }
    return std::nullopt;
}

// An on-device model is asked for a plain, literal description, any other for a polished
// generation prompt. Both are told to leave out headings, since the answer is used as a prompt
// directly. The picture travels with the user message.
QList<ChatMessage> ImageGenerationViewModel::recreationRequest(const ModelDescriptor &visionModel,
                                                               const ChatImageAttachment &image)
{
    const bool onDevice = isOnDevice(visionModel.id.providerID());
    const QString system =
        onDevice
            ? u"Describe only what is clearly visible in the image. Do not guess or add anything that is not visible. "
              u"Mention every distinct object with its color, shape, and position (left, right, top, bottom, "
              u"center), the background, the overall style (photo, illustration, flat graphic), and any text exactly "
              u"as written. Write one plain paragraph that an image generator can use as a prompt, with no heading "
              u"or explanation."_s
            : u"You write precise prompts for recreating reference images with an image-generation model. Describe "
              u"the visible composition, subjects, materials, colors, lighting, perspective, lens or rendering style, "
              u"depth, background, and any exact readable text. Preserve ambiguity instead of inventing hidden facts. "
              u"Return only one polished generation prompt with no heading, analysis, markdown, or negative prompt."_s;
    const QString user = onDevice ? u"Describe this image."_s
                                  : u"Write a detailed prompt that would recreate this image as closely as possible."_s;
    ChatMessage userMessage(ChatMessage::Role::user, user);
    userMessage.attachments = {image};
    return {ChatMessage(ChatMessage::Role::system, system), userMessage};
}

void ImageGenerationViewModel::analyzeRecreationImage(const QByteArray &data, const QString &mimeType)
{
    const QString type = mimeType.toLower();
    // Both refusals come before any state is changed, so a bad file or a missing model leaves the
    // previous picture, its description and a running analysis in place.
    if (!isSupportedReferenceType(type) || data.isEmpty() || data.size() > maximumRecreationImageBytes) {
        setRecreationAnalysisError(recreationRefusedText);
        return;
    }
    const std::optional<ModelDescriptor> visionModel = selectedVisionModel();
    const std::shared_ptr<ProviderRouter> router = m_configuration.providerRouter;
    if (!visionModel || !router) {
        setRecreationAnalysisError(noVisionModelText);
        return;
    }
    ChatImageAttachment image;
    image.mimeType = type;
    image.data = data;
    setRecreationImage(image);
    // Clears the previous picture's description, which would otherwise stand beside the new
    // picture until the answer arrives.
    setRecreationPrompt(QString());
    setRecreationAnalysisError(std::nullopt);
    setIsAnalyzingRecreationImage(true);
    if (m_recreationAnalysisTask)
        m_recreationAnalysisTask->cancel();
    // As with rewrites, the new id is stored before the start and shuts out a late result of the
    // analysis just cancelled.
    const QUuid id = QUuid::createUuid();
    setRecreationAnalysisID(id);
    const QPointer<ImageGenerationViewModel> self(this);
    const ModelDescriptor vision = *visionModel;
    setRecreationAnalysisTask(TaskHandle::start([self, router, vision, image, id](CancellationToken token) {
        return runRecreationAnalysis(self, router, vision, image, id, std::move(token));
    }));
}

void ImageGenerationViewModel::showRecreationAnalysisError(const QString &message)
{
    setRecreationAnalysisError(message);
}

void ImageGenerationViewModel::useRecreationPrompt()
{
    // A blank description leaves the form's prompt alone. Any text that differs from the last
    // rewrite also withdraws that rewrite's undo.
    const QString text = m_recreationPrompt.trimmed();
    if (!text.isEmpty())
        setPrompt(text);
}

} // namespace tessary
