#pragma once

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace tessary {

// One image named in every way a view may know it. Two identities name the same image when
// they share a member in any of the four sets, so revealing an image in one view reveals
// every other view of it.
struct PrivateImageIdentity {
    QSet<QUuid> ids;
    QSet<std::uint64_t> digests;
    QSet<QString> urls;
    // Transient images (a live preview) that have no identifier, bytes or file.
    QSet<QString> tokens;

    // A fingerprint of the image's bytes, keyed once per process and never stored. Every byte
    // counts, so two different images of one length never share it by accident of sampling.
    static std::uint64_t digest(QByteArrayView bytes);

    bool isEmpty() const { return ids.isEmpty() && digests.isEmpty() && urls.isEmpty() && tokens.isEmpty(); }
    bool sharesMemberWith(const PrivateImageIdentity &other) const;
    PrivateImageIdentity united(const PrivateImageIdentity &other) const;

    friend bool operator==(const PrivateImageIdentity &, const PrivateImageIdentity &) = default;
};

} // namespace tessary
