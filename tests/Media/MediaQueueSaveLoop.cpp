// Saves two media queues in turn to the file given, for ever, so a test can kill it at any
// point of a save. Prints one line once the first save is complete.
#include "MediaQueueFileStore.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tessary;

namespace {

MediaImageJob job(int count, qsizetype referenceBytes)
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(ModelID(QStringLiteral("runware:runware:100@1")));
    recipe.prompt = QStringLiteral("A lighthouse");
    recipe.imageCount = count;
    ImageGenerationRequest request;
    request.model = QStringLiteral("runware:100@1");
    request.prompt = recipe.prompt;
    request.count = count;
    if (referenceBytes > 0)
        request.referenceImages << ImageReference{QByteArray(referenceBytes, 'r'), QStringLiteral("image/png")};
    return MediaImageJob::capture(recipe, std::nullopt, QStringLiteral("Runware 100"), {request});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    MediaQueueFileStore store(QString::fromLocal8Bit(argv[1]));
    // The old queue holds one job, the new one three, one of them large enough that a save
    // takes a while.
    const QList<MediaImageJob> queues[2] = {{job(1, 0)}, {job(2, 0), job(3, 4 * 1024 * 1024), job(4, 0)}};
    store.save(queues[0]);
    std::printf("saved\n");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i)
        store.save(queues[i % 2]);
}
