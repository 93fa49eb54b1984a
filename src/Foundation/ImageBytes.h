#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tessary {

// The media type of encoded image bytes from their signature alone: "image/png",
// "image/jpeg" or "image/webp"; nothing for any other format.
std::optional<QString> imageMIMEType(QByteArrayView data);

// Whether a text can serve as a bridge job id: 8 to 32 characters of 0-9 and a-f.
bool isValidImageJobID(QStringView text);
// A fresh job id: a random UUID's 32 hexadecimal digits, lower case.
QString newImageJobID();

} // namespace tessary
