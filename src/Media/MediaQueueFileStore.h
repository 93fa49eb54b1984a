#pragma once

#include "MediaQueueStoring.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace tessary {

// The media queue as one JSON file, {"version":1,"jobs":[…]}, in a private folder.
//
// Every folder on the way to the file must be a real folder (a symbolic link is not), and
// the queue folder and the file must belong to this user. A file that cannot be read, for
// whatever reason, is left exactly as it is and the store turns unreadable: every later save
// is refused, so the damaged queue is never written over. Saves replace the file in one step
// with a complete, flushed copy.
class MediaQueueFileStore final : public MediaQueueStoring {
public:
    static constexpr std::int64_t currentVersion = 1;
    // A queue with more unsent jobs than this was not written by the app.
    static constexpr qsizetype maximumUnsentJobs = 34;
    // Jobs carry their reference images inline, so the file can be large; a bigger one is
    // refused as damaged (and kept), and a save that would write more fails.
    static constexpr qint64 defaultMaximumBytes = qint64(1) << 30;

    // The file's content.
    struct Snapshot {
        std::int64_t version = currentVersion;
        QList<MediaImageJob> jobs;
    };

    // Touches no file.
    explicit MediaQueueFileStore(const QString &path, qint64 maximumBytes = defaultMaximumBytes);

    const QString &path() const { return m_path; }
    // False once a load has failed; only a new store reads again.
    bool isReadable() const { return m_readable; }

    // The jobs in file order; none when there is no file, which creates nothing. Throws
    // MediaQueueError damaged on any failure.
    QList<MediaImageJob> load() override;
    // Throws MediaQueueError damaged after a failed load or when a folder on the way is not a
    // real folder of this user, the file system's error when the folders cannot be made, the
    // codec's error when a job cannot be written, and MediaQueueError saveFailed when the file
    // cannot be written in full and put in place.
    void save(const QList<MediaImageJob> &jobs) override;

    // What a queue file's bytes hold once every rule of a load is met: its version, unique job
    // ids, the number of unsent jobs and the shape of every job. Throws MediaQueueError damaged.
    static QList<MediaImageJob> decodeQueue(QByteArrayView bytes);

private:
    void checkFolderChain() const;
    QList<MediaImageJob> readQueue() const;
    void removeTemporaryFiles() const;

    QString m_path;
    QString m_folder;
    qint64 m_maximumBytes;
    bool m_readable = true;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<MediaQueueFileStore::Snapshot> {
    static void write(JsonWriter &w, const MediaQueueFileStore::Snapshot &v);
    static MediaQueueFileStore::Snapshot read(const JsonNode &n);
};
} // namespace tessary::json
