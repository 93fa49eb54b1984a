#include "FailingSystemCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0: none; otherwise the failing call plus one.
std::atomic<int> failing{0};

bool fails(tessary::test::FailingSystemCallScope::Call call)
{
    return failing.load() == int(call) + 1;
}

template <class F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// These definitions come before the C library's in this program, so the app's code under
// test calls them; they pass through unless a scope asks for a failure.
extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    struct stat st {};
    if (fails(tessary::test::FailingSystemCallScope::Call::fsync) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (fails(tessary::test::FailingSystemCallScope::Call::rename)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

namespace tessary::test {

FailingSystemCallScope::FailingSystemCallScope(Call call)
{
    failing.store(int(call) + 1);
}

FailingSystemCallScope::~FailingSystemCallScope()
{
    failing.store(0);
}

} // namespace tessary::test
