#pragma once

#include "JsonCoding.h"
#include "ModelID.h"
#include "Timestamp.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tessary {

// Which workspace a saved prompt belongs to.
enum class PromptLibraryCategory { chat, image, story };

template <>
struct RawValueEnum<PromptLibraryCategory> {
    static constexpr std::array values{std::pair{PromptLibraryCategory::chat, "chat"},
                                       std::pair{PromptLibraryCategory::image, "image"},
                                       std::pair{PromptLibraryCategory::story, "story"}};
};

struct SavedPrompt {
    QUuid id;
    PromptLibraryCategory category = PromptLibraryCategory::chat;
    QString name;
    QString text;
    std::int64_t useCount = 0;
    Timestamp createdAt;
    // When it was saved or last used.
    Timestamp updatedAt;

    friend bool operator==(const SavedPrompt &, const SavedPrompt &) = default;
};

// The image workspace's form as it was captured; reference images are never part of it.
struct ImageGenerationPreset {
    QUuid id;
    QString name;
    std::optional<ModelID> modelID;
    QString prompt;
    QString negativePrompt;
    std::int64_t steps = 0;
    QString size;
    double guidance = 0;
    std::optional<QString> quality;
    std::int64_t imageCount = 0;
    QString seed;
    std::int64_t useCount = 0;
    Timestamp createdAt;
    Timestamp updatedAt;

    friend bool operator==(const ImageGenerationPreset &, const ImageGenerationPreset &) = default;
};

// The whole prompt library, stored as one file.
struct PromptLibraryDocument {
    // In the order they were saved.
    QList<SavedPrompt> prompts;
    QList<ImageGenerationPreset> imagePresets;

    static constexpr qsizetype maximumNameCharacters = 128;
    static constexpr qsizetype maximumTextBytes = 262'144;

    // Throws PromptLibraryStorageError: `nameTooLong` for the first name (prompts, then
    // presets) that is empty or longer than 128 characters, else `promptTooLarge` for the
    // first text over 256 KiB of UTF-8 (prompt texts, then each preset's prompt and negative
    // prompt).
    void validate() const;

    friend bool operator==(const PromptLibraryDocument &, const PromptLibraryDocument &) = default;
};

// User-perceived characters (grapheme clusters), as a person counts them.
qsizetype graphemeCount(const QString &text);
// The length of the text in UTF-8, without encoding it; a lone surrogate counts as the three
// bytes of the replacement character it would be written as.
qsizetype utf8ByteCount(QStringView text);

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<SavedPrompt> {
    static void write(JsonWriter &w, const SavedPrompt &v);
    static SavedPrompt read(const JsonNode &n);
};
template <>
struct JsonCoding<ImageGenerationPreset> {
    static void write(JsonWriter &w, const ImageGenerationPreset &v);
    static ImageGenerationPreset read(const JsonNode &n);
};
template <>
struct JsonCoding<PromptLibraryDocument> {
    static void write(JsonWriter &w, const PromptLibraryDocument &v);
    static PromptLibraryDocument read(const JsonNode &n);
};
} // namespace tessary::json
