/*
 * Makes ready-filled library entries and reads or writes whole files as raw bytes, so a test can
 * prepare content and look at it on disk directly.
 */
#pragma once

#include "PromptLibraryDocument.h"

#include <QFile>
#include <QString>

namespace tessary::test {

// Each call draws a new ID, so equal names and texts still give distinct prompts. The default
// times end in .25 and .5, which a double holds exactly.
inline SavedPrompt savedPrompt(const QString &name, const QString &text,
                               PromptLibraryCategory category = PromptLibraryCategory::chat, std::int64_t useCount = 0,
                               double updatedAt = 700'000'000.5)
{
    return SavedPrompt{QUuid::createUuid(), category, name, text, useCount, Timestamp{699'000'000.25},
                       Timestamp{updatedAt}};
}

inline ImageGenerationPreset imagePreset(const QString &name)
{
    ImageGenerationPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.modelID = ModelID(QStringLiteral("localKelvo:flux-schnell"));
    preset.prompt = QStringLiteral("a lighthouse at dusk");
    preset.negativePrompt = QStringLiteral("blur");
    preset.steps = 28;
    preset.size = QStringLiteral("1024x1024");
    preset.guidance = 3.5;
    preset.quality = QStringLiteral("hd");
    preset.imageCount = 2;
    preset.seed = QStringLiteral("42");
    preset.createdAt = Timestamp{699'000'000.125};
    preset.updatedAt = Timestamp{699'000'001.75};
    return preset;
}

// The marker keeps a file that can't be opened apart from an empty one, which gives an empty
// array.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Replaces earlier content; a short write counts as failure.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace tessary::test
