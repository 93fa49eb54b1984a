#pragma once

#include "PromptLibraryDocument.h"

namespace tessary {

// Where the prompt library is loaded from and saved to. Failures throw TessaryError.
class PromptLibraryStoring {
public:
    virtual ~PromptLibraryStoring() = default;

    virtual PromptLibraryDocument load() = 0;
    // Nothing is stored when it throws.
    virtual void save(const PromptLibraryDocument &document) = 0;
    // Removes everything stored.
    virtual void eraseLibrary() = 0;

protected:
    PromptLibraryStoring() = default;
};

// The library of a test-harness run: always empty, and nothing is ever written.
class AppFixturePromptLibraryStore final : public PromptLibraryStoring {
public:
    PromptLibraryDocument load() override { return {}; }
    void save(const PromptLibraryDocument &) override {}
    void eraseLibrary() override {}
};

} // namespace tessary
