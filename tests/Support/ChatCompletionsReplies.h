#pragma once

#include "LoopbackReply.h"

#include <chrono>

namespace tessary::test {

// Streamed replies of an OpenAI-compatible chat completions stand-in, for the turns that run
// a tool. JSON is written with ' in place of ", as for the providers' j().
namespace chatcompletions {

inline QByteArray quoted(QByteArray json)
{
    json.replace('\'', '"');
    return json;
}

// A reply that asks for one tool call and stops for its result: the call's name first, its
// arguments (written with ') in a chunk of their own, then the finish reason and [DONE].
inline LoopbackReply toolCallReply(const QByteArray &id, const QByteArray &name, QByteArray arguments)
{
    arguments.replace('\'', "\\'");
    const QByteArray start = "{'choices':[{'index':0,'delta':{'role':'assistant','tool_calls':[{'index':0,'id':'" + id
                             + "','type':'function','function':{'name':'" + name + "','arguments':''}}]}}]}";
    const QByteArray argumentsChunk =
        "{'choices':[{'index':0,'delta':{'tool_calls':[{'index':0,'function':{'arguments':'" + arguments + "'}}]}}]}";
    const QByteArray finish = "{'choices':[{'index':0,'delta':{},'finish_reason':'tool_calls'}]}";
    return LoopbackReply::eventStream({"data: " + quoted(start) + "\n\n", "data: " + quoted(argumentsChunk) + "\n\n",
                                       "data: " + quoted(finish) + "\n\n", "data: [DONE]\n\n"},
                                      std::chrono::milliseconds(5));
}

// A reply of one text that ends the turn.
inline LoopbackReply textReply(const QByteArray &text)
{
    const QByteArray event = "{'choices':[{'index':0,'delta':{'content':'" + text + "'},'finish_reason':'stop'}]}";
    return LoopbackReply::eventStream({"data: " + quoted(event) + "\n\n", "data: [DONE]\n\n"});
}

} // namespace chatcompletions

} // namespace tessary::test
