#pragma once

#include "JsonCoding.h"
#include "ProviderDataSharingAuthorization.h"
#include "ProviderID.h"
#include "Timestamp.h"

#include <QHash>

namespace tessary {

// One consent decision as the user gave it: for which disclosure, and when.
struct ProviderDataSharingRecord {
    // The disclosure the user is asked about now; answers to any other no longer count.
    static constexpr int currentDisclosureVersion = 1;

    ProviderDataSharingAuthorization authorization = ProviderDataSharingAuthorization::undecided;
    int disclosureVersion = currentDisclosureVersion;
    Timestamp updatedAt;

    friend bool operator==(const ProviderDataSharingRecord &, const ProviderDataSharingRecord &) = default;
};

using ProviderDataSharingRecords = QHash<ProviderID, ProviderDataSharingRecord>;

// The stored form of all records: a JSON array alternating a provider's raw value and its
// record, as the defaults have always kept it. Pairs are written in provider order.
QByteArray encodeDataSharingRecords(const ProviderDataSharingRecords &records);
// Throws JsonCodingError for anything else: an object, an odd number of elements, a
// provider or authorization that is no raw value, a record missing a key. A provider that
// appears twice keeps its last record.
ProviderDataSharingRecords decodeDataSharingRecords(QByteArrayView data);

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ProviderDataSharingRecord> {
    static void write(JsonWriter &w, const ProviderDataSharingRecord &v);
    static ProviderDataSharingRecord read(const JsonNode &n);
};
} // namespace tessary::json
