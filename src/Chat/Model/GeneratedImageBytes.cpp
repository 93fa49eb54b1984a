#include "GeneratedImageBytes.h"

#include "StoredFileReading.h"

namespace tessary {

QCoro::Task<std::optional<QByteArray>> loadCarriedBytes(GeneratedImage image)
{
    if (image.data)
        co_return std::move(image.data);
    if (!image.file)
        co_return std::nullopt;
    QByteArray bytes = co_await readStoredFileInBackground(std::move(*image.file));
    co_return std::optional<QByteArray>(std::move(bytes));
}

} // namespace tessary
