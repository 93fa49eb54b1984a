// Reading OpenRouter's text catalogue: the strict decoding of the reply and the descriptors
// made from it, as the catalogue client runs them on a worker thread for every discovery.
// The target: a 16 MiB catalogue in at most 100 ms on one core.

#include "OpenRouterCatalogClient.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// One entry as OpenRouter lists it, with the members the client skips.
QByteArray openRouterEntry(int index)
{
    const QByteArray n = QByteArray::number(index);
    // Entries 0, 3, 6 and so on list three input modalities instead of one, so the decoder meets
    // arrays of different lengths.
    const bool vision = index % 3 == 0;
    return "{\"id\":\"vendor-" + n + "/model-" + n + "-instruct\",\"canonical_slug\":\"vendor-" + n + "/model-" + n
           + "-instruct-20250101\",\"hugging_face_id\":\"vendor/model-" + n + "\",\"name\":\"Vendor " + n + ": Model "
           + n
           + " Instruct\",\"created\":1750000000,\"description\":\"A general-purpose model with strong reasoning, "
             "coding and multilingual abilities. It handles long documents, follows instructions closely and "
             "supports tool use and structured outputs. \\u00c9valu\\u00e9 sur de nombreux bancs d'essai; "
             "\\\"quoted\\\" text, line\\nbreaks and emoji \\ud83d\\ude00 appear in real descriptions.\","
             "\"context_length\":"
           + QByteArray::number(32768 + index % 7 * 16384) + ",\"architecture\":{\"modality\":\""
           + (vision ? "text+image->text" : "text->text") + "\",\"input_modalities\":["
           + (vision ? "\"text\",\"image\",\"file\"" : "\"text\"")
           + "],\"output_modalities\":[\"text\"],\"tokenizer\":\"Other\",\"instruct_type\":null},\"pricing\":{"
             "\"prompt\":\"0.0000003\",\"completion\":\"0.0000012\",\"request\":\"0\",\"image\":\"0\",\"web_search\":"
             "\"0\",\"internal_reasoning\":\"0\",\"input_cache_read\":\"0.00000003\"},\"top_provider\":{\"context_"
             "length\":131072,\"max_completion_tokens\":16384,\"is_moderated\":false},\"per_request_limits\":null,"
             "\"supported_parameters\":[\"frequency_penalty\",\"include_reasoning\",\"logit_bias\",\"max_tokens\","
             "\"min_p\",\"presence_penalty\",\"reasoning\",\"repetition_penalty\",\"response_format\",\"seed\","
             "\"stop\",\"structured_outputs\",\"temperature\",\"tool_choice\",\"tools\",\"top_k\",\"top_p\"],"
             "\"default_parameters\":{\"temperature\":0.6,\"top_p\":0.95,\"frequency_penalty\":null}}";
}

// Built on the first call and kept, because the library may call a benchmark function several
// times while it settles the iteration count. The first call's `bytes` sets the size for the whole
// process.
const QByteArray &catalogueOfSize(qsizetype bytes)
{
    static QByteArray catalogue;
    if (catalogue.isEmpty()) {
        catalogue.reserve(bytes + 4096);
        catalogue = "{\"data\":[";
        // The loop has no condition of its own and ends at the size check below. Entries go in
        // whole or not at all, so the array stays well-formed.
        for (int i = 0;; ++i) {
            const QByteArray entry = openRouterEntry(i);
            if (catalogue.size() + entry.size() + 2 > bytes)
                break;
            // The comma goes before each entry but the first, as strict JSON allows none after the
            // last.
            if (i > 0)
                catalogue += ',';
            catalogue += entry;
        }
        catalogue += "]}";
    }
    return catalogue;
}

void BM_OpenRouterTextCatalogue(benchmark::State &state)
{
    // Fetched ahead of the timed loop, so building the body is not measured. The size is the
    // client's own maximum.
    const QByteArray &body = catalogueOfSize(OpenRouterCatalogClient::maximumTextCatalogBytes);
    qsizetype models = 0;
    for (auto _ : state) {
        // The list lives for one iteration, so freeing the descriptors is part of the measured
        // time.
        const QList<ModelDescriptor> descriptors = OpenRouterCatalogClient::textModelDescriptors(body);
        models = descriptors.size();
        benchmark::DoNotOptimize(descriptors.constData());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    // The count from the last iteration, reported so that a run which yielded few or no models can
    // be told from a fast one.
    state.counters["models"] = double(models);
    state.counters["bytes"] = double(body.size());
}

} // namespace

// Wall-clock time, not CPU time, sets the iteration count and the byte rate.
BENCHMARK(BM_OpenRouterTextCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
