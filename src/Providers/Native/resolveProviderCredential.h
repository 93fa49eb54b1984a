#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// Where an adapter gets its API key: the stored text, or nothing. May throw (a keyring
// failure); callers pass such a failure through mapProviderError.
using ProviderCredentialSource = std::function<QCoro::Task<std::optional<QString>>()>;

// The usable key from the source, cleaned of the forms in which keys get pasted: white space
// and newlines around it, and one leading "Bearer ". Nothing when the source has nothing or
// only blanks. Fails only with the source's own failure.
QCoro::Task<std::optional<QString>> resolveProviderCredential(ProviderCredentialSource source);

// The cleaning alone. Lengths and the prefix count user-perceived characters.
std::optional<QString> cleanedProviderCredential(const std::optional<QString> &stored);

} // namespace tessary
