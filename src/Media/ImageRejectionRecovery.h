#pragma once

#include "ProviderError.h"
#include "ProviderID.h"
#include "TessaryError.h"

namespace tessary {

// Why a refused image prompt could not be rewritten. Both mean that nothing more was sent.
class ImageRejectionRecoveryError : public TessaryError {
public:
    enum class Case { noUsableRewrite, timedOut };

    explicit ImageRejectionRecoveryError(Case c)
        : m_case(c)
    {}

    Case errorCase() const { return m_case; }
    QString message() const override;

    friend bool operator==(const ImageRejectionRecoveryError &a, const ImageRejectionRecoveryError &b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

namespace ImageRejectionRecovery {

// Whether a provider's refusal of an image prompt may go to a writer model for a compliant
// revision: a content-policy refusal, or a refused request whose message speaks of a content
// policy, from `provider` itself (never a local one), and never when the message names
// something no rewrite may work around (minors, real people, deepfakes and the like).
bool isRewritable(const ProviderError &refusal, ProviderID provider);

} // namespace ImageRejectionRecovery

} // namespace tessary
