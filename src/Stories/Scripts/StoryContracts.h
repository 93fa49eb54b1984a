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

// The value of `expression` for `input`: the input crosses as compact JSON text with sorted
// keys and the expression sees it as the constant `input`; its value comes back through
// JSON.stringify. Throws contractsUnavailable() for anything the script does wrong (a throw, an
// undefined global, a value with no JSON text such as `undefined` or a function); the host's
// own encoding and decoding errors are thrown unchanged.
JSONValue evaluateContract(const QString &expression, const JSONValue &input, StoryContractsContext &context);

// One contract call: a fresh context for this evaluation alone.
JSONValue evaluateContract(const QString &expression, const JSONValue &input,
                           const StoryContractScripts &scripts = StoryContractScripts::shared());

// A script's JSON text as a value: contractsUnavailable() when the text has no UTF-8 form,
// the decoder's error when it is not JSON.
JSONValue decodeContractResult(const QString &text);

} // namespace tessary
