// The data-sharing records come back from the settings file, which may be hand-edited or
// damaged: decoding must fail cleanly, and what decodes must survive a save and reload.
#include "ProviderDataSharingRecord.h"

#include "TessaryError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ProviderDataSharingRecords records;
    try {
        records = decodeDataSharingRecords(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TessaryError &) {
        return 0;
    }
    QByteArray saved;
    try {
        saved = encodeDataSharingRecords(records);
    } catch (const TessaryError &) {
        return 0; // a non-finite date read from the file cannot be written back
    }
    if (decodeDataSharingRecords(saved) != records)
        std::abort();
    return 0;
}
