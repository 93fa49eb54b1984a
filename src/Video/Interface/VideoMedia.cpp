#include "VideoMedia.h"

#include "AppModule.h"

#include <QLoggingCategory>

namespace tessary {

namespace {
Q_LOGGING_CATEGORY(videoMediaLog, "tessary.video")
} // namespace

QString VideoMedia::modulePath()
{
    return appmodule::path(reinterpret_cast<const void *>(&VideoMedia::modulePath),
                           QStringLiteral(TESSARY_VIDEO_MEDIA_MODULE_NAME),
                           QStringLiteral(TESSARY_VIDEO_MEDIA_MODULE_PATH));
}

VideoMedia *VideoMedia::shared()
{
    static VideoMedia *const media = [] {
        void *entry = appmodule::entry(modulePath(), "tessaryVideoMedia", videoMediaLog(), "Video playback");
        return entry ? reinterpret_cast<VideoMediaEntry *>(entry)() : nullptr;
    }();
    return media;
}

} // namespace tessary
