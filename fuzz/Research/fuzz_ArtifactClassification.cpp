// Feeds arbitrary payloads, as tools and stored conversations supply them, to the artifact
// classifier. The first byte picks the kind and the tool name. Every input must classify
// without failing, a typed case must meet its shape's limits, and the cuts must stay within
// their byte limits.
#include "ArtifactRendererClassification.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QStringList names{QStringLiteral("weather"), QStringLiteral("web_search"),
                                   QStringLiteral("wikipedia_search"), QStringLiteral("arxiv_search"),
                                   QStringLiteral("calculate")};
    const auto kind = ResearchArtifact::Kind(data[0] % 7);
    const QString payload = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    ResearchArtifact artifact;
    artifact.kind = kind;
    artifact.title = names[(data[0] >> 3) % names.size()];
    artifact.payload = payload;
    artifact.status = data[0] & 0x80 ? ArtifactStatus::failed : ArtifactStatus::completed;
    const ArtifactRendererClassification result = ArtifactRendererRegistry().classify(artifact);
    using Case = ArtifactRendererClassification::Case;
    switch (result.kind) {
    case Case::weather:
        check(result.weather.humidityPercent >= 0 && result.weather.humidityPercent <= 100);
        check(!result.weather.condition.isEmpty());
        break;
    case Case::search:
        check(!result.search.results.isEmpty() && result.search.results.size() <= 5);
        break;
    case Case::papers:
        check(!result.papers.papers.isEmpty() && result.papers.papers.size() <= 5);
        break;
    case Case::image:
    case Case::link:
        check(result.url.scheme().toLower() == u"https" && !result.url.host().isEmpty());
        break;
    case Case::failure:
        // A character split by the cut comes back as one U+FFFD (up to two bytes more than the
        // part of it that was kept), then the three bytes of the ellipsis.
        check(result.text.toUtf8().size() <= ArtifactRendererRegistry::failureTextLimit + 5);
        break;
    case Case::generic:
    case Case::malformed:
        break;
    }
    (void)result.summaryLabel();
    const auto [shown, cut] = truncatedRawResult(payload, 64);
    check(cut == (payload.toUtf8().size() > 64));
    return 0;
}
