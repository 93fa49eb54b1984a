#pragma once

#include "MediaQueueStoring.h"

namespace tessary {

// The queue in memory only: test runs and a gallery that is not kept on disk.
class VolatileMediaQueueStore final : public MediaQueueStoring {
public:
    QList<MediaImageJob> load() override { return jobs; }
    void save(const QList<MediaImageJob> &list) override { jobs = list; }

    QList<MediaImageJob> jobs;
};

} // namespace tessary
