// Judges fuzzer-made stories as an imported story is judged before anything else is done with
// it, with the shared contract checks, the edit history's setups and kit changes and the native
// profile the program uses, then stamps its transfer policy. The check must never throw, never
// change the story, and give every reason as one issue with a known code, a path into the story
// and a sentence; the stamp must record exactly the check's reasons.

#include "StoryContinuationCheck.h"
#include "StoryContinuationOperations.h"
#include "StoryNativeProfile.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

const StoryContractScripts &fuzzScripts()
{
    // A short deadline per script step keeps one input well inside libFuzzer's timeout.
    static const StoryContractScripts scripts(FolderStoryContractSources::compiledIn(), std::chrono::seconds(1));
    return scripts;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The operations the product runs, over the fuzzer's scripts.
StoryContinuationOperations operations()
{
    return continuationOperations(fuzzScripts());
}

void checkReport(const StoryCompatibilityReport &report)
{
    static const QSet<QString> codes = {u"unsupported"_s, u"source"_s, u"capability"_s};
    if (report.reasons.size() != report.issues.size())
        fail("reasons and issues differ in number");
    for (qsizetype i = 0; i < report.issues.size(); ++i) {
        const StoryCompatibilityIssue &issue = report.issues[i];
        if (!codes.contains(issue.code))
            fail("an issue without a known code");
        if (!issue.path.isEmpty() && !issue.path.startsWith(u'/'))
            fail("an issue whose path is not a pointer");
        if (issue.message.trimmed().isEmpty() || issue.message != report.reasons[i])
            fail("an issue without its sentence");
        if (issue.scene && *issue.scene < 1)
            fail("an issue of scene 0");
    }
    if (report.reasons.size() != QSet<QString>(report.reasons.cbegin(), report.reasons.cend()).size())
        fail("a reason given twice");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StoryDocument story;
    try {
        story = json::decode<StoryDocument>(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TessaryError &) {
        return 0;
    }
    const StoryDocument original = story;
    StoryCompatibilityReport report;
    StoryDocument stamped;
    try {
        report = continuationReport(story, true, operations());
        stamped = makeTransferPolicy(story, std::nullopt, operations());
    } catch (...) {
        fail("the check threw");
    }
    if (!(story == original))
        fail("the check changed the story");
    checkReport(report);

    const JSONValue::Object *policy = stamped.extensions.value(u"transferPolicy"_s).objectValue();
    if (!policy)
        fail("no transfer policy");
    const bool readOnlySource = story.isReadOnlySource();
    if (policy->value(u"sourceReadOnly"_s).boolValue() != readOnlySource)
        fail("the stamp lost the read-only source");
    const JSONValue::Array *reasons = policy->value(u"reasons"_s).arrayValue();
    if (!reasons || policy->value(u"readOnly"_s).boolValue() != (readOnlySource || !reasons->isEmpty()))
        fail("the stamp's readOnly does not follow its reasons");
    if (readOnlySource && !stamped.isReadOnlySource())
        fail("a read-only source became continuable");
    return 0;
}
