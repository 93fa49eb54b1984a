#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QRandomGenerator>

#include <functional>

namespace tessary {

// One run's input as two texts: everything but "facts", and the "facts" value alone, so a
// session that is given the same facts again reads them once.
struct StoryAutomationInput {
    QByteArray withoutFacts;
    QByteArray facts;
};

// The story automation (plot points, triggers, threads, encounters, luck, endings) of the
// story-automation module, run once per scene: live for a scene the narrator just wrote (the
// host draws the random numbers and the run records its decisions in the scene), or replayed
// for a recorded scene (no random numbers, the scene left as it is). A session evaluates the
// modules once (or uses the context of the scope open where it is made) and serves every run of
// one replay or one post-scene automation, on the thread that made it; it is never kept beyond
// that.
class StoryAutomationSession {
public:
    // Throws the contracts' own failure when a context cannot be made, and
    // automationUnavailable() when the automation's entry cannot be compiled.
    explicit StoryAutomationSession(const StoryContractScripts &scripts = StoryContractScripts::shared());
    ~StoryAutomationSession();
    StoryAutomationSession(const StoryAutomationSession &) = delete;
    StoryAutomationSession &operator=(const StoryAutomationSession &) = delete;

    // The automation's answer to one input, both as UTF-8 JSON text; automationUnavailable()
    // when the script fails or runs past the deadline. A session interrupted at its deadline
    // stays unavailable.
    QByteArray run(const QByteArray &input);

    // The same answer as a value, exactly as run()'s text reads back, taken from the engine's
    // objects without the text where it can be; the same failures.
    JSONValue answer(const QByteArray &input);
    // The same answer for the input given in two texts; facts equal to the last run's are not
    // read again.
    JSONValue answer(const StoryAutomationInput &input);

    // One run as runAutomation makes it: the input built from the scene, the document and the
    // state, the answer applied to them, with the same outcome as applyAutomationOutput of
    // run()'s text. Besides the facts, the engine keeps the variables and plot records last
    // sent, frozen, and is sent only their changes; the answer's variables and plot records that
    // equal what was sent are not read back. Nothing a run does changes what the next one sees.
    void runScene(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                  const std::function<double()> &random);

private:
    struct Function;
    struct Held;

    std::shared_ptr<StoryContractsContext> m_context;
    std::unique_ptr<Function> m_function;
    // What the engine holds of the inputs last sent: the facts, the variables, the plot records.
    std::unique_ptr<Held> m_held;
    qsizetype m_runs = 0;
};

// "The story automation engine is unavailable. Reopen the app before continuing."
StoryMechanicsError automationUnavailable();

// A uniform number in [0, 1): the top 53 bits of one 64-bit draw times 2^-53.
double uniformRandomUnit(QRandomGenerator &generator);
// Live runs draw from the operating system's source.
double systemRandomUnit();

// The automation's input for one run: compact JSON text, every object's keys sorted, "/"
// escaped. Encoding errors are thrown unchanged. Random numbers are drawn
// from `random` (in order: 8 trigger rolls, the encounter numbers, the choice roll) only when
// `replay` is false.
QByteArray automationInput(const StoryScene &scene, const StoryDocument &document, const StoryMechanicsState &state,
                           bool replay, const std::function<double()> &random);

// The same input in two texts: that text without its "facts", and the facts' own text.
StoryAutomationInput automationInputParts(const StoryScene &scene, const StoryDocument &document,
                                          const StoryMechanicsState &state, bool replay,
                                          const std::function<double()> &random);

// Applies the automation's answer: the state's automation fields, and on a live run the
// scene's recorded decisions. Throws the decoder's error when the answer is not a JSON object
// or its "vars" or "addedChanges" do not decode; the scene and the state are then unchanged.
void applyAutomationOutput(QByteArrayView output, StoryScene &scene, StoryMechanicsState &state, bool replay);
// The same for an answer already read; throws when it is not an object.
void applyAutomationOutput(const JSONValue &output, StoryScene &scene, StoryMechanicsState &state, bool replay);

// After the live run: a scene the automation made an ending loses its choices; any other scene
// must offer 2 to 4, else it is refused with StoryMechanicsError::invalid("The story has not met
// its ending conditions. Retry for a scene with choices.") and left as it was. Whether a scene
// ends is the run's answer alone, whatever the narrator wrote.
void settleSceneEnding(StoryScene &scene);

// The live run: the automation for the scene the narrator just wrote, with fresh random
// numbers; its decisions are written into `scene`.
void runAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                   StoryAutomationSession &session);
// The same with the given source of random numbers.
void runAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                   StoryAutomationSession &session, const std::function<double()> &random);
// The replay of a recorded scene: no random numbers are drawn.
void runReplayAutomation(StoryScene &scene, const StoryDocument &document, StoryMechanicsState &state, bool replay,
                         StoryAutomationSession &session);

// A thread change that opens a thread without an id gets one ("thr_" and a new UUID in lower
// case); any other element comes back as it was.
JSONValue assignThreadIDs(const JSONValue &threadChange);

} // namespace tessary
