#pragma once

#include "TessaryError.h"

namespace tessary {

// A file operation of the local stack that the system refused, with the system's reason.
// The message names the item by its file name only.
class LocalFileSystemError : public TessaryError {
public:
    // `action` completes "Could not …", e.g. "create the folder".
    LocalFileSystemError(QString action, QString path, int code);

    const QString &action() const { return m_action; }
    const QString &path() const { return m_path; }
    // The errno value of the failing call (EIO when the call gave none).
    int code() const { return m_code; }

    QString message() const override;

private:
    QString m_action;
    QString m_path;
    int m_code;
};

} // namespace tessary
