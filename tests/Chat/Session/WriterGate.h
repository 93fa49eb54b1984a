#pragma once

#include <QSemaphore>

#include <functional>
#include <memory>

namespace tessary::test {

// Holds a conversation store's writer as it takes each save until the test lets it through
// (install `hook()` with setWriterHook), so a test knows where the writer is instead of
// guessing from timing. A gate that goes away lets everything through.
class WriterGate {
public:
    WriterGate() = default;
    WriterGate(const WriterGate &) = delete;
    WriterGate &operator=(const WriterGate &) = delete;
    ~WriterGate() { m_state->passes.release(1 << 20); }

    std::function<void()> hook() const
    {
        return [state = m_state] {
            state->arrivals.release();
            state->passes.acquire();
        };
    }
    // Waits until the writer has taken the next save and holds at the gate.
    bool waitForWriter() { return m_state->arrivals.tryAcquire(1, 60000); }
    void letOneThrough() { m_state->passes.release(); }

private:
    struct State {
        QSemaphore arrivals;
        QSemaphore passes;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tessary::test
