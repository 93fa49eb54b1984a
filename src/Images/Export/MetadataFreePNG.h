#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>

namespace tessary {

// A fresh PNG of a PNG, JPEG or WebP image that carries none of the source's prompt, text,
// EXIF or time metadata: the first frame is decoded with its stored orientation applied,
// rebuilt from its pixels (a decoded PNG's text keys would otherwise be written back) and
// encoded as PNG, then `stripPNGMetadataChunks` removes what the encoder itself adds. Every
// failure is ImageExportError::unreadableImage. CPU-bound: callers run it off the main thread.
QByteArray metadataFreePNGData(QByteArrayView bytes);

// The PNG with the chunks of `droppedPNGChunkTypes` left out and every other chunk kept byte
// for byte, in order, up to and including "IEND". A missing signature, a chunk running past
// the end or no "IEND" is ImageExportError::unreadableImage. CRCs are neither checked nor made.
QByteArray stripPNGMetadataChunks(QByteArrayView png);

// "eXIf", "tEXt", "zTXt", "iTXt" and "tIME", compared exactly.
const QSet<QByteArray> &droppedPNGChunkTypes();

} // namespace tessary
