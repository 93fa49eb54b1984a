#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tessary {

// "image/png", "image/jpeg" or "image/webp" when the bytes begin with that format's signature
// and the image decoder reads the same format's header from them; none otherwise. A file is
// named by its extension when it is read, so this is what confirms its content.
std::optional<QString> referenceImageMIMEType(QByteArrayView data);

} // namespace tessary
