#include "PipeOutputReader.h"

#include "EventLoop.h"

#include <cerrno>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr size_t readChunkBytes = 65536;

} // namespace

PipeOutputReader::PipeOutputReader(int descriptor, std::function<void()> ended)
    : m_descriptor(descriptor)
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_ended(std::move(ended))
{
    if (m_wake < 0) {
        const int error = errno;
        ::close(m_descriptor);
        throw std::system_error(error, std::generic_category());
    }
    m_thread = std::thread([this] { read(); });
}

PipeOutputReader::~PipeOutputReader()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_wake);
    ::close(m_descriptor);
}

QString PipeOutputReader::text() const
{
    const std::lock_guard lock(m_mutex);
    return m_tail.text();
}

void PipeOutputReader::read()
{
    char buffer[readChunkBytes];
    pollfd watched[2] = {{m_descriptor, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[1].revents != 0)
            return; // told to stop: nobody waits for the end any more
        const ssize_t got = ::read(m_descriptor, buffer, sizeof buffer);
        if (got > 0) {
            const std::lock_guard lock(m_mutex);
            m_tail.append(QByteArrayView(buffer, got));
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // The end of data, or a read error that ends it just the same.
        postToEventLoop(std::move(m_ended));
        return;
    }
}

} // namespace tessary
