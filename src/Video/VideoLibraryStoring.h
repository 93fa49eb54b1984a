#pragma once

#include "VideoLibrary.h"

#include <memory>
#include <mutex>

namespace tessary {

// Where the video workspace keeps its library between runs.
class VideoLibraryStoring {
public:
    virtual ~VideoLibraryStoring() = default;
    virtual VideoLibrary load() = 0;
    // Validates first: a library that breaks a rule throws its error and is not stored.
    virtual void save(const VideoLibrary &library) = 0;
    // Moves the stored library and its media to the Trash, or throws; a load then finds none.
    virtual void removeAll() = 0;
};

// The library in memory only: under the test harness, where nothing may reach the disk.
class VolatileVideoLibraryStore final : public VideoLibraryStoring {
public:
    VideoLibrary load() override;
    void save(const VideoLibrary &library) override;
    void removeAll() override;

private:
    std::mutex m_lock;
    VideoLibrary m_library;
};

// The file store at its default place, or the volatile store under the test harness.
std::shared_ptr<VideoLibraryStoring> makeVideoLibraryStore();

} // namespace tessary
