#pragma once

#include <QString>

namespace tessary {

// The calculator's language: + - * / on decimal numbers, unary signs and parentheses, in
// IEEE double arithmetic. No exponents, constants, functions or implicit multiplication.
class ArithmeticExpression {
public:
    // Longest expression, in user-perceived characters, and deepest nesting of parentheses
    // and signs taken together. Both keep the recursive descent well inside a task's stack.
    static constexpr qsizetype maximumLength = 10'000;
    static constexpr int maximumDepth = 256;
    // A text longer than this many UTF-16 units per allowed character is refused unsplit.
    static constexpr qsizetype maximumUnitsPerCharacter = 4;

    // The value of `expression`, which may be infinite or NaN. Throws invalidArguments with
    // "Invalid arithmetic expression." or "Division by zero.".
    static double evaluate(const QString &expression);
};

} // namespace tessary
