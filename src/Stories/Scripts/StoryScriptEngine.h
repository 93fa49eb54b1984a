#pragma once

#include <QHash>
#include <QJSEngine>
#include <QJSValue>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tessary {

// One JavaScript engine for story scripts, used on the thread that made it. Whatever a script
// throws is logged (never shown) and reported as a failure; so is a script still running at
// the deadline of the watch around it, which interrupts it from another thread. An engine that
// was interrupted stays so: every later evaluation fails.
class StoryScriptEngine {
public:
    explicit StoryScriptEngine(std::chrono::nanoseconds deadline);
    ~StoryScriptEngine();
    StoryScriptEngine(const StoryScriptEngine &) = delete;
    StoryScriptEngine &operator=(const StoryScriptEngine &) = delete;

    // Interrupts the engine once the deadline has passed, unless it has ended first. One
    // thread of the process watches every engine: a thread made per call cost more than many
    // a call.
    class Watch {
    public:
        explicit Watch(StoryScriptEngine &engine);
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        std::uint64_t m_ticket;
    };

    // The program's value, or nothing when it failed to compile, threw or was interrupted.
    // `what` names the program in the log.
    std::optional<QJSValue> evaluate(const QString &program, const char *what);

    // evaluate(program), kept under `key` and given again for the same key without evaluating.
    std::optional<QJSValue> compiled(const QString &key, const QString &program, const char *what);

    // Calls `function` with one argument: the value it returned, or nothing when it threw or
    // was interrupted.
    std::optional<QJSValue> call(const QJSValue &function, const QJSValue &argument, const char *what);

    // Calls `function` with one text argument: the text it returned, or nothing when it
    // threw, was interrupted, or returned anything but a string.
    std::optional<QString> callWithText(const QJSValue &function, const QString &argument, const char *what);

    QJSEngine &engine() { return m_engine; }

    bool timedOut() const { return m_timedOut.load(); }

private:
    friend class ScriptWatchdog;
    bool usable(const char *what) const;

    QJSEngine m_engine;
    QJSValue m_guardedCall;
    QHash<QString, QJSValue> m_compiled;
    std::chrono::nanoseconds m_deadline;
    std::atomic<bool> m_timedOut = false;
    bool m_usable = true;
};

// Whether a UTF-16 text holds a surrogate without its partner (no UTF-8 form).
bool hasUnpairedSurrogate(QStringView text);

} // namespace tessary
