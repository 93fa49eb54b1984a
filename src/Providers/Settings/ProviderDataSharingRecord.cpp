#include "ProviderDataSharingRecord.h"

namespace tessary {

QByteArray encodeDataSharingRecords(const ProviderDataSharingRecords &records)
{
    json::JsonWriter writer;
    writer.beginArray();
    for (const ProviderID provider : allCases<ProviderID>()) {
        const auto it = records.constFind(provider);
        if (it == records.constEnd())
            continue;
        json::JsonCoding<ProviderID>::write(writer, provider);
        json::JsonCoding<ProviderDataSharingRecord>::write(writer, *it);
    }
    writer.endArray();
    return writer.take();
}

ProviderDataSharingRecords decodeDataSharingRecords(QByteArrayView data)
{
    const json::JsonNode root(json::parseJson(data));
    const json::JsonArrayNode array = root.array();
    if (array.size() % 2 != 0)
        root.fail(json::JsonCodingError::Kind::dataCorrupted,
                  QStringLiteral("Expected collection of key-value pairs; encountered odd-length array instead."));
    ProviderDataSharingRecords records;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        const ProviderID provider = array.at(i).as<ProviderID>();
        records.insert(provider, array.at(i + 1).as<ProviderDataSharingRecord>());
    }
    return records;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ProviderDataSharingRecord>::write(JsonWriter &w, const ProviderDataSharingRecord &v)
{
    w.beginObject();
    writeField(w, "authorization", v.authorization);
    writeField(w, "disclosureVersion", v.disclosureVersion);
    writeField(w, "updatedAt", v.updatedAt);
    w.endObject();
}

ProviderDataSharingRecord JsonCoding<ProviderDataSharingRecord>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    ProviderDataSharingRecord record;
    record.authorization = object.required<ProviderDataSharingAuthorization>(QLatin1StringView("authorization"));
    record.disclosureVersion = object.required<int>(QLatin1StringView("disclosureVersion"));
    record.updatedAt = object.required<Timestamp>(QLatin1StringView("updatedAt"));
    return record;
}

} // namespace tessary::json
