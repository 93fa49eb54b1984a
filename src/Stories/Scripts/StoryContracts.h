#pragma once

#include "JSONValue.h"
#include "StoryContractSources.h"
#include "StoryMechanicsError.h"

#include <QStringList>

#include <atomic>

#include <chrono>
#include <memory>
#include <mutex>

namespace tessary {

class StoryScriptEngine;

// Every failure inside the story scripts reaches the user as this one sentence
// (StoryMechanicsError::invalid); what the script said goes to the log only.
QString contractsUnavailableMessage();
StoryMechanicsError contractsUnavailable();

// A hardened script context with the six contract modules evaluated in it. It belongs to the
// one call that made it, on that call's thread; nothing evaluated in it is seen by another.
class StoryContractsContext {
public:
    StoryContractsContext(StoryContractsContext &&) noexcept;
    StoryContractsContext &operator=(StoryContractsContext &&) noexcept;
    ~StoryContractsContext();

private:
    friend class StoryContractScripts;
    friend class StoryContractsScope;
    friend class StoryAutomationSession;
    friend JSONValue evaluateContract(const QString &expression, const JSONValue &input,
                                      StoryContractsContext &context);
    explicit StoryContractsContext(std::unique_ptr<StoryScriptEngine> engine);

    std::unique_ptr<StoryScriptEngine> m_engine;
};

// The contract modules of one process: read once, on first use, and then used by every
// context; a failed read stays failed until the program starts again. Scripts run at most
// `deadline` per step (making a context, one evaluation, one automation run).
class StoryContractScripts {
public:
    static constexpr std::chrono::seconds defaultDeadline{5};

    explicit StoryContractScripts(std::shared_ptr<const StoryContractSourceProvider> provider,
                                  std::chrono::nanoseconds deadline = defaultDeadline);
    StoryContractScripts(const StoryContractScripts &) = delete;
    StoryContractScripts &operator=(const StoryContractScripts &) = delete;

    // The program's modules, compiled in.
    static const StoryContractScripts &shared();

    // One module's source text; throws contractsUnavailable() when the modules could not be read.
    QString contractSource(const QString &name) const;

    // A new context, hardened, with all six modules evaluated in order; throws
    // contractsUnavailable() when the modules are unavailable or one of them fails.
    StoryContractsContext makeContractsContext() const;

    std::chrono::nanoseconds deadline() const { return m_deadline; }

    // How many contexts these modules have been asked for so far (each is one script engine).
    qsizetype contextsMade() const { return m_contextsMade.load(); }
    // How many whole-story replays have run on these modules so far (replay counts itself).
    qsizetype replaysMade() const { return m_replaysMade.load(); }
    void countReplay() const { ++m_replaysMade; }

    // The character policy's profile field names, read once; empty when the modules are
    // unavailable or the policy publishes no list of texts.
    QStringList characterProfileFields() const;
    // The policy's visual fields (those whose change makes a portrait stale), likewise.
    QStringList characterVisualFields() const;

private:
    const QMap<QString, QString> &contractSources() const;

    std::shared_ptr<const StoryContractSourceProvider> m_provider;
    std::chrono::nanoseconds m_deadline;
    mutable std::atomic<qsizetype> m_contextsMade = 0;
    mutable std::atomic<qsizetype> m_replaysMade = 0;
    mutable std::once_flag m_loaded;
    mutable QMap<QString, QString> m_sources;
    mutable std::once_flag m_profileFieldsRead;
    mutable QStringList m_profileFields;
    mutable std::once_flag m_visualFieldsRead;
    mutable QStringList m_visualFields;
};

// One context for the contract calls of one operation (a check, a replay, a turn's step) on the
// thread that opens it: while it is open, evaluateContract over the same modules and the
// automation sessions made on this thread evaluate in its context, made at the first call, not
// in one each. Scopes nest: an inner one shares the outer one's context. A failed evaluation
// drops the context, so the next call gets a fresh one, and the context goes with the
// outermost scope. The modules keep nothing between calls, so sharing changes no answer.
class StoryContractsScope {
public:
    explicit StoryContractsScope(const StoryContractScripts &scripts = StoryContractScripts::shared());
    ~StoryContractsScope();
    StoryContractsScope(const StoryContractsScope &) = delete;
    StoryContractsScope &operator=(const StoryContractsScope &) = delete;

    // The innermost scope open on this thread over `scripts`; none when none is.
    static StoryContractsScope *innermost(const StoryContractScripts &scripts);

    // The shared context, made when there is none or the last one ran past its deadline;
    // throws as makeContractsContext does.
    std::shared_ptr<StoryContractsContext> context();
    // Forgets `failed` when it is still the shared context.
    void discard(const std::shared_ptr<StoryContractsContext> &failed);

private:
    const StoryContractScripts &m_scripts;
    StoryContractsScope *m_outer;
    StoryContractsScope *m_holder; // the outermost open scope over the same modules
    std::shared_ptr<StoryContractsContext> m_context;
};

// The value of `expression` for `input`: the input crosses as compact JSON text with sorted
// keys and the expression sees it as the constant `input`; its value comes back through
// JSON.stringify. Throws contractsUnavailable() for anything the script does wrong (a throw, an
// undefined global, a value with no JSON text such as `undefined` or a function); the host's
// own encoding and decoding errors are thrown unchanged.
JSONValue evaluateContract(const QString &expression, const JSONValue &input, StoryContractsContext &context);

// One contract call: in the context of the open scope over `scripts`, else in a fresh context
// for this evaluation alone.
JSONValue evaluateContract(const QString &expression, const JSONValue &input,
                           const StoryContractScripts &scripts = StoryContractScripts::shared());

// A script's JSON text as a value: contractsUnavailable() when the text has no UTF-8 form,
// the decoder's error when it is not JSON.
JSONValue decodeContractResult(const QString &text);

} // namespace tessary
