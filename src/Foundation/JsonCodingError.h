#pragma once

#include "TessaryError.h"

namespace tessary::json {

// A failure to read or write a JSON document. Reading fails as a whole: the path names the
// first value that could not be read, e.g. "[2].messages[0].role".
class JsonCodingError : public TessaryError {
public:
    enum class Kind {
        keyNotFound,   // a required key is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value of the wrong JSON type
        dataCorrupted, // malformed text or a value outside its allowed set
        invalidValue,  // writing: a value JSON cannot express (a non-finite number)
    };

    JsonCodingError(Kind kind, QString path, QString description);

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    const QString &description() const { return m_description; }
    QString message() const override;

private:
    Kind m_kind;
    QString m_path;
    QString m_description;
};

} // namespace tessary::json
