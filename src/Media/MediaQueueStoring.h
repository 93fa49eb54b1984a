#pragma once

#include "MediaImageJob.h"

#include <QList>

namespace tessary {

// Where an owner keeps its list of media jobs between runs. A save replaces the whole list
// with exactly the one given; nothing is merged. Called on the main thread, one call at a time.
class MediaQueueStoring {
public:
    virtual ~MediaQueueStoring() = default;

    virtual QList<MediaImageJob> load() = 0;
    virtual void save(const QList<MediaImageJob> &jobs) = 0;
};

} // namespace tessary
