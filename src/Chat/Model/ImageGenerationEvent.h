/*
 * Carries the news of an image render as one value type, a kind tag beside a variant that holds
 * the payload. The static factories pair each tag with its payload type, and a consumer reads
 * kind() first and then calls the accessor that fits. Phases also get a table of texts and a hash.
 */
#pragma once

#include "GeneratedImage.h"
#include "RawValueEnum.h"

#include <QList>

#include <cstdint>
#include <variant>

namespace tessary {

// The phases a render goes through, named as the bridge names them.
enum class ImageGenerationPhase {
    queued,
    preparing,
    loading,
    generating,
    saving,
    complete,
    cancelling,
    cancelled,
    failed
};

// Ties each phase to its text. The array takes its length from the entries, not from the enum, so
// a new phase needs a line here too.
template <>
struct RawValueEnum<ImageGenerationPhase> {
    static constexpr std::array values{
        std::pair{ImageGenerationPhase::queued, "queued"},
        std::pair{ImageGenerationPhase::preparing, "preparing"},
        std::pair{ImageGenerationPhase::loading, "loading"},
        std::pair{ImageGenerationPhase::generating, "generating"},
        std::pair{ImageGenerationPhase::saving, "saving"},
        std::pair{ImageGenerationPhase::complete, "complete"},
        std::pair{ImageGenerationPhase::cancelling, "cancelling"},
        std::pair{ImageGenerationPhase::cancelled, "cancelled"},
        std::pair{ImageGenerationPhase::failed, "failed"},
    };
};

inline size_t qHash(ImageGenerationPhase phase, size_t seed = 0) noexcept
{
    return ::qHash(int(phase), seed);
}

// One event of an image render.
class ImageGenerationEvent {
public:
    // The queued and cancelled kinds are not the phases of the same name: queued() has no payload,
    // while phase(ImageGenerationPhase::queued) has the kind phase and answers phaseValue().
    enum class Kind { seed, phase, progress, preview, completed, queued, cancelled };

    static ImageGenerationEvent seed(std::int64_t value) { return {Kind::seed, value}; }
    static ImageGenerationEvent phase(ImageGenerationPhase value) { return {Kind::phase, value}; }
    // A fraction of the work, 0 to 1.
    static ImageGenerationEvent progress(double fraction) { return {Kind::progress, fraction}; }
    static ImageGenerationEvent preview(GeneratedImage image) { return {Kind::preview, std::move(image)}; }
    static ImageGenerationEvent completed(QList<GeneratedImage> images) { return {Kind::completed, std::move(images)}; }
    static ImageGenerationEvent queued() { return {Kind::queued, std::monostate()}; }
    static ImageGenerationEvent cancelled() { return {Kind::cancelled, std::monostate()}; }

    Kind kind() const { return m_kind; }
    // std::get throws std::bad_variant_access when the event holds another type, so seedValue() on
    // a progress event throws.
    std::int64_t seedValue() const { return std::get<std::int64_t>(m_payload); }
    ImageGenerationPhase phaseValue() const { return std::get<ImageGenerationPhase>(m_payload); }
    double progressValue() const { return std::get<double>(m_payload); }
    // The reference points into the event and must not outlive it.
    const GeneratedImage &previewImage() const { return std::get<GeneratedImage>(m_payload); }
    const QList<GeneratedImage> &images() const { return std::get<QList<GeneratedImage>>(m_payload); }

    friend bool operator==(const ImageGenerationEvent &, const ImageGenerationEvent &) = default;

private:
    using Payload =
        std::variant<std::monostate, std::int64_t, ImageGenerationPhase, double, GeneratedImage, QList<GeneratedImage>>;
    // Private, so that code outside cannot pair a tag with the wrong payload.
    ImageGenerationEvent(Kind kind, Payload payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}

    // Needed beside the variant: queued and cancelled both hold monostate, and only the tag tells
    // them apart, also in comparisons.
    Kind m_kind;
    Payload m_payload;
};

} // namespace tessary
