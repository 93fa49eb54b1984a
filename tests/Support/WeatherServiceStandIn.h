#pragma once

#include "LoopbackServer.h"

#include <optional>

namespace tessary::test {

// The weather service's rule for a stand-in: it reads the place from the path
// ("/<place>?format=j1") and answers a bare "/" with the weather where the caller is (here a
// town no test asks for), as the real service does; without "format=j1" it answers text for a
// terminal. What passes goes on to the replies scripted on the server.
inline void readPlaceFromThePath(LoopbackServer &server)
{
    server.setGate([](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
        if (request.path() == u"/")
            return LoopbackReply::json(
                200, "{\"current_condition\":[{\"temp_C\":\"30\",\"humidity\":\"10\",\"weatherDesc\":[{\"value\":"
                     "\"Sunny\"}]}],\"nearest_area\":[{\"areaName\":[{\"value\":\"Callerville\"}]}]}");
        if (request.query().toString() != u"format=j1")
            return LoopbackReply::text(200, "Weather report: Callerville\n\n  \\   /     Sunny\n");
        return std::nullopt;
    });
}

} // namespace tessary::test
