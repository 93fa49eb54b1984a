#include "PrivateImageIdentity.h"

#include <QHashFunctions>
#include <QRandomGenerator>

namespace tessary {

std::uint64_t PrivateImageIdentity::digest(QByteArrayView bytes)
{
    static const size_t key = size_t(QRandomGenerator::system()->generate64());
    // The count goes in first, as its own seed, so the empty image has a digest of its own.
    const size_t counted = qHash(qint64(bytes.size()), key);
    return std::uint64_t(qHashBits(bytes.data(), size_t(bytes.size()), counted));
}

bool PrivateImageIdentity::sharesMemberWith(const PrivateImageIdentity &other) const
{
    return ids.intersects(other.ids) || digests.intersects(other.digests) || urls.intersects(other.urls)
           || tokens.intersects(other.tokens);
}

PrivateImageIdentity PrivateImageIdentity::united(const PrivateImageIdentity &other) const
{
    PrivateImageIdentity result = *this;
    result.ids.unite(other.ids);
    result.digests.unite(other.digests);
    result.urls.unite(other.urls);
    result.tokens.unite(other.tokens);
    return result;
}

} // namespace tessary
