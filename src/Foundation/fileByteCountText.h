#pragma once

#include <QLocale>
#include <QString>

namespace tessary {

// A size as a file manager shows it: decimal units (1 KB is 1,000 bytes), whole bytes and
// kilobytes, one decimal for megabytes and two from gigabytes on, trailing zeros dropped,
// and zero spelled out ("Zero KB").
QString fileByteCountText(qint64 bytes, const QLocale &locale = QLocale());

} // namespace tessary
