#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessary {

// A PNG without its text chunks ("tEXt", "zTXt", "iTXt"), for a decoder that would otherwise
// read each one whole into memory as text: a picture of one pixel may carry megabytes of
// comment. Only whole chunks after the first whose CRC is right are dropped, and the walk
// stops at "IEND" or at the first chunk that does not fit the bytes, so whatever the decoder
// would have judged (a lying length, a broken CRC, a missing header) comes to it unchanged.
// Nothing when there is no such chunk or the bytes are no PNG.
std::optional<QByteArray> pngWithoutTextChunks(QByteArrayView png);

} // namespace tessary
