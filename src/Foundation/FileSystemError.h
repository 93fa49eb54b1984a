#pragma once

#include "TessaryError.h"

namespace tessary {

// A file operation the system refused, with the system's reason. The message names the
// item by its file name only.
class FileSystemError : public TessaryError {
public:
    // `action` completes "Could not …", e.g. "write" or "create the folder".
    FileSystemError(QString action, QString path, QString reason, int code = 0);

    // From the calling thread's errno.
    static FileSystemError fromErrno(QString action, QString path, int code);

    const QString &action() const { return m_action; }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    // The errno value when the failure came from a system call, else 0.
    int code() const { return m_code; }

    QString message() const override;

private:
    QString m_action;
    QString m_path;
    QString m_reason;
    int m_code;
};

} // namespace tessary
