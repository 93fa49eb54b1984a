#pragma once

#include <QString>

#include <cstdint>
#include <cstring>

namespace tessary::fuzz {

// The first byte picks the mode; bit 0 reads the rest as raw UTF-16 (lone surrogates and all),
// otherwise as UTF-8. The remaining bits are the target's own.
struct FuzzText {
    std::uint8_t mode = 0;
    QString text;
};

inline FuzzText fuzzText(const std::uint8_t *data, std::size_t size)
{
    FuzzText input;
    input.mode = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    if (input.mode & 1) {
        input.text.resize(length / 2);
        std::memcpy(input.text.data(), bytes, std::size_t(length / 2) * sizeof(QChar));
    } else {
        input.text = QString::fromUtf8(bytes, length);
    }
    return input;
}

} // namespace tessary::fuzz
