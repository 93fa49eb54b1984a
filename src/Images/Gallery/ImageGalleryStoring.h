#pragma once

#include "ImageGalleryEntry.h"

#include <QList>

#include <memory>

namespace tessary {

// Where the image view model keeps its history. Every call is synchronous and may throw.
class ImageGalleryStoring {
public:
    virtual ~ImageGalleryStoring() = default;

    // The stored history, in stored order.
    virtual QList<ImageGalleryEntry> load() = 0;
    // Replaces the stored history.
    virtual void save(const QList<ImageGalleryEntry> &entries) = 0;
    // Erases the stored history.
    virtual void removeAll() = 0;
};

// The in-memory twin: under the test harness and for private mode. Nothing is checked and
// nothing throws.
class VolatileImageGalleryStore final : public ImageGalleryStoring {
public:
    QList<ImageGalleryEntry> entries;

    QList<ImageGalleryEntry> load() override { return entries; }
    void save(const QList<ImageGalleryEntry> &newEntries) override { entries = newEntries; }
    void removeAll() override { entries.clear(); }
};

// The store of the image view model: the in-memory twin under the test harness, else the
// file store in the app's data folder with the desktop's Trash.
std::unique_ptr<ImageGalleryStoring> makeImageGalleryStore();

} // namespace tessary
