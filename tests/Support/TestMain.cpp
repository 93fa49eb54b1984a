#include "TestRegistry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace tessary::test {

namespace {

std::map<std::string, TestMainFunction> &registeredTests()
{
    static std::map<std::string, TestMainFunction> tests;
    return tests;
}

} // namespace

bool registerTestMain(const char *className, TestMainFunction function)
{
    return registeredTests().emplace(className, function).second;
}

} // namespace tessary::test

// Usage: <program> <TestClass> [Qt Test arguments...]
int main(int argc, char *argv[])
{
    const auto &tests = tessary::test::registeredTests();
    const auto found = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s <test class> [Qt Test arguments]\ntest classes:\n", argv[0]);
        for (const auto &entry : tests)
            std::fprintf(stderr, "  %s\n", entry.first.c_str());
        return 2;
    }
    // The class name takes the program name's place, so Qt Test reads the rest as usual.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}
