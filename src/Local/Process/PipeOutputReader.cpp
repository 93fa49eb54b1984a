#include "PipeOutputReader.h"

#include "EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
    // Never blocks: the thread and text() both read, each only what is there.
    if (m_wake < 0 || ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        if (m_wake >= 0)
            ::close(m_wake);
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

QString PipeOutputReader::text()
{
    char buffer[readChunkBytes];
    const std::lock_guard lock(m_mutex);
    // Only what is waiting now: a writer that never pauses must not keep this from returning.
    int waiting = 0;
    if (::ioctl(m_descriptor, FIONREAD, &waiting) != 0)
        waiting = 0;
    while (waiting > 0) {
        const ssize_t got = readOnce(buffer, std::min(sizeof buffer, size_t(waiting)));
        if (got <= 0)
            break;
        waiting -= int(got);
    }
    return m_tail.text();
}

ssize_t PipeOutputReader::readOnce(char *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(m_descriptor, buffer, size);
        if (got > 0) {
            m_tail.append(QByteArrayView(buffer, got));
            return got;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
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
        ssize_t got = 0;
        {
            const std::lock_guard lock(m_mutex);
            got = readOnce(buffer, sizeof buffer);
        }
        if (got >= 0)
            continue;
        // The end of data, or a read error that ends it just the same.
        postToEventLoop(std::move(m_ended));
        return;
    }
}

} // namespace tessary
