// Prepares arbitrary bytes as the starting image of a video shot. A refusal is the shot's own
// error or the conversion's; an image that passes is a PNG without metadata chunks that a shot
// accepts as it is.
#include "ImageExportError.h"
#include "MetadataFreePNG.h"
#include "VideoError.h"
#include "VideoViewModel.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray png;
    try {
        png = VideoViewModel::startingImagePNG(input);
    } catch (const VideoError &) {
        return 0;
    } catch (const ImageExportError &) {
        return 0;
    }
    if (stripPNGMetadataChunks(png) != png)
        std::abort();
    VideoShot shot;
    shot.image = png;
    shot.prompt = VideoShot::defaultMotionPrompt();
    shot.usesMotionPrompt = true;
    shot.validate();
    return 0;
}
