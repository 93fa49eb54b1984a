#pragma once

#include "ChatConversationStoring.h"

namespace tessary {

// The store the app uses under the test harness: nothing is kept, nothing is touched.
class AppFixtureConversationStore final : public ChatConversationStoring {
public:
    QList<ChatConversation> load() override;
    void save(const QList<ChatConversation> &conversations) override;
    void removeAll() override;
};

} // namespace tessary
