#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessary {

// A JPEG without its comment segments, for a decoder that would otherwise read each one into
// memory as text: a picture of one pixel may carry megabytes of comment. Only whole comments
// before the first scan are dropped, and the walk stops at the first segment it cannot follow
// (a byte that is no marker, fill bytes, a length past the end), so whatever the decoder would
// have judged comes to it unchanged. Nothing when there is no comment to drop or the bytes are
// no JPEG.
std::optional<QByteArray> jpegWithoutComments(QByteArrayView jpeg);

} // namespace tessary
