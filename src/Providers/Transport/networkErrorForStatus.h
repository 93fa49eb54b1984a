#pragma once

#include <QNetworkReply>

namespace tessary {

// The error QtNetwork reports for an HTTP status it received in full, where the status itself
// is the answer and no failure of the transfer. Only this exact error may be passed over: a
// decompression failure, for one, shares the range of these codes and must stay a failure.
QNetworkReply::NetworkError networkErrorForStatus(int status);

} // namespace tessary
