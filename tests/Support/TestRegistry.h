#pragma once

// Every test source of a folder is linked into one executable (linking one program per test
// file cost most of the build). This header is included before each test source: it turns
// Qt Test's QTEST_MAIN and its kin into a registration, and TestMain.cpp runs the class
// that the first command-line argument names.

#include "TryPatience.h"

#include <QtTest/qtest.h>

namespace tessary::test {

using TestMainFunction = int (*)(int argc, char *argv[]);

bool registerTestMain(const char *className, TestMainFunction function);

} // namespace tessary::test

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                \
    [[maybe_unused]] static const bool tessaryTestRegistered_##TestObject =                \
        ::tessary::test::registerTestMain(#TestObject, [](int argc, char *argv[]) -> int { \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();             \
            __VA_ARGS__                                                                    \
            TestObject tc;                                                                 \
            QTEST_SET_MAIN_SOURCE_PATH                                                     \
            return QTest::qExec(&tc, argc, argv);                                          \
        });
