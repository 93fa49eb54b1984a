#pragma once

namespace tessary::test {

// Makes one system call of this program fail with EIO while the scope lives, so a test can
// reach the failure paths of a save that a real disk only rarely takes.
class FailingSystemCallScope {
public:
    enum class Call {
        // fsync of a regular file.
        fsync,
        rename,
    };

    explicit FailingSystemCallScope(Call call);
    ~FailingSystemCallScope();
    FailingSystemCallScope(const FailingSystemCallScope &) = delete;
    FailingSystemCallScope &operator=(const FailingSystemCallScope &) = delete;
};

} // namespace tessary::test
