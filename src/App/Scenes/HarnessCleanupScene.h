#pragma once

#include <QString>

#include <memory>

namespace tessary {

class StackViewModel;
class TessaryApp;

// The local data cleanup of the screenshots: a stack view model of its own over the app's
// services and cleanup workspace, measuring and removing a fixture app folder in the harness's
// temporary folder (renders, logs, a download cache that shares a file with the installed
// runtimes, conversations), whose measurement can be held so the sheet shows it measuring.
// The Trash refuses under the harness, so a removal of renders reports its failure.
class HarnessCleanupScene {
public:
    explicit HarnessCleanupScene(TessaryApp &app);
    ~HarnessCleanupScene();

    StackViewModel &model() const;
    // Writes the fixture folder again, as it was before any removal.
    void makeFixture() const;
    // Measurements wait until released.
    void holdMeasurements() const;
    void releaseMeasurements() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tessary
