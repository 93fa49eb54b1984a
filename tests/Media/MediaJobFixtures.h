/*
 * Builds matching sample recipes, requests and jobs for tests, and reads or writes whole files.
 * sampleJob passes one count to both the recipe and each request, so the two agree.
 */
#pragma once

#include "MediaImageJob.h"

#include <QFile>
#include <QString>

namespace tessary::test {

inline GeneratedImageRecipe sampleRecipe(std::int64_t imageCount = 2)
{
    GeneratedImageRecipe recipe;
    // The recipe's model ID carries an extra provider prefix, while sampleRequest uses the bare
    // runware:100@1.
    recipe.model = GeneratedImageRecipe::Model::provider(ModelID(QStringLiteral("runware:runware:100@1")));
    recipe.prompt = QStringLiteral("A lighthouse at dusk");
    recipe.steps = 28;
    recipe.size = QStringLiteral("1024x1024");
    recipe.guidance = 3.5;
    recipe.imageCount = imageCount;
    return recipe;
}

inline ImageGenerationRequest sampleRequest(int count = 2)
{
    ImageGenerationRequest request;
    request.model = QStringLiteral("runware:100@1");
    request.prompt = QStringLiteral("A lighthouse at dusk");
    request.steps = 28;
    request.size = QStringLiteral("1024x1024");
    request.count = count;
    return request;
}

// A well-formed job of `requests` requests of `count` images each.
inline MediaImageJob sampleJob(int requests = 1, int count = 2, MediaJobState state = MediaJobState::unsent)
{
    QList<ImageGenerationRequest> list;
    for (int i = 0; i < requests; ++i)
        list << sampleRequest(count);
    MediaImageJob job = MediaImageJob::capture(sampleRecipe(count), std::nullopt, QStringLiteral("Runware 100"), list);
    // The state is not an argument of capture, so it is set on the finished job.
    job.state = state;
    return job;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncating drops older, longer content; a partial write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace tessary::test
