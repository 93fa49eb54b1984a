#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <QByteArray>
#include <QMap>

#include <functional>
#include <optional>

namespace tessary {

// What the story automation's files share: how an input is written, how an answer is read back,
// and what the engine holds of the inputs last sent.
namespace storyAutomationParts {

// How an input is written: whole, without its facts (given apart), or with its facts and, as
// runScene sends them apart, its variables and plot records as nulls in their places.
struct InputForm {
    enum class Facts { inside, leftOut, apart } facts = Facts::inside;
    bool varsApart = false;
    bool plotsApart = false;
};

// The input's text in the given form.
QByteArray writeAutomationInput(const StoryScene &scene, const StoryDocument &document,
                                const StoryMechanicsState &state, bool replay, const std::function<double()> &random,
                                const InputForm &form);

// The facts the automation reads: the setup in force for the state, else the story's.
const StoryFacts &automationFacts(const StoryDocument &document, const StoryMechanicsState &state);

// The answer's variables and plot records when the session read them itself; otherwise the
// answer's own members are read.
struct ReadParts {
    std::optional<QMap<QString, StoryAuthorVariable>> vars;
    std::optional<JSONValue::Array> plots;
};

void applyAnswer(const JSONValue &root, ReadParts parts, StoryScene &scene, StoryMechanicsState &state, bool replay);

// A value the engine holds as the host sent it: its text, and the value the host reads back
// from that text.
template <class T>
struct HeldValue {
    QByteArray text;
    T value;
};

struct HeldVariables {
    QMap<QString, HeldValue<StoryAuthorVariable>> entries;
    QMap<QString, StoryAuthorVariable> values; // the entries' values, to hand on as they are
};

struct HeldRecords {
    QList<HeldValue<JSONValue>> entries;
    JSONValue::Array values;
};

// The facts' text, and what it was written from: their scalar fields' text and the lists and
// extensions, which are the same when they share their data.
struct HeldFacts {
    QByteArray text;
    QByteArray scalars;
    JSONValue::Array arcPlan;
    JSONValue::Array plotPoints;
    JSONValue::Array achievements;
    JSONValue::Object extensions;
};

// How a part goes to the engine; the numbers are the scene wrapper's.
enum class PartMode { notApart = 0, kept = 1, whole = 2, changed = 3 };

struct Part {
    PartMode mode = PartMode::notApart;
    QByteArray text;
};

// The variables as the engine is to hold them: kept, changed from what it holds (no new names),
// or whole; not apart when one would not read back exactly. `next` is what it then holds.
Part variablesPart(const QMap<QString, StoryAuthorVariable> &vars, const std::optional<HeldVariables> &held,
                   std::optional<HeldVariables> &next);

// The plot records likewise: changed records by index while their number stays.
Part recordsPart(const JSONValue::Array &records, const std::optional<HeldRecords> &held,
                 std::optional<HeldRecords> &next);

// The facts' text, written only when their scalars changed or a list or the extensions are
// not the ones the engine's facts were written from.
QByteArray factsText(const StoryFacts &facts, const std::optional<HeldFacts> &held, HeldFacts &next);

} // namespace storyAutomationParts

} // namespace tessary
