#pragma once

#include <QStringView>

namespace tessary {

// Identifier rules the whole app checks before an identifier reaches a URL, a file name or
// a process argument. Letters, marks and numbers are meant in the Unicode sense, so
// non-ASCII letters and digits pass.

// A Hugging Face repository "owner/name": at most 200 UTF-8 bytes, exactly two pieces, each
// non-empty, not "." or "..", not starting with "-", made of letters, marks, numbers and
// ".", "_", "-".
bool isValidHuggingFaceRepositoryID(QStringView text);

// An Ollama model reference ("name:tag", "namespace/name:tag", "host/namespace/name") or a
// local image model identifier: at most 200 UTF-8 bytes, not starting with "-", made of
// letters, marks, numbers and ".", "_", ":", "/", "-". The identifier may end up as a path
// below a model folder, so it must not start with "/" and no "/"-separated piece may be
// empty, "." or "..".
bool isValidLocalModelID(QStringView text);

} // namespace tessary
