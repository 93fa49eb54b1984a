/*
 * Evaluates arithmetic text in one pass, without a token list or a tree: the parse methods consume
 * characters and return values directly. The constructor first cuts the text into user-perceived
 * characters, and the methods then share one position that only moves forward over them. Additive
 * calls multiplicative, which calls unary and then primary, so tighter operators bind first, and a
 * parenthesis leads back to additive. An error is thrown from wherever it is found and abandons
 * the parser, which serves a single expression.
 */
#include "ArithmeticExpression.h"

#include "ToolExecutionError.h"

#include <QTextBoundaryFinder>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <vector>

namespace tessary {

namespace {

[[noreturn]] void invalidExpression()
{
    throw ToolExecutionError::invalidArguments(QStringLiteral("Invalid arithmetic expression."));
}

// Decimal conversion that ignores the process locale, so "3.5" never reads as 3.
double convertDecimal(const std::string &digits)
{
    // Created on the first call and kept for the life of the process; the language makes this
    // initialisation safe between threads.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char *end = nullptr;
    const double value = strtod_l(digits.c_str(), &end, cLocale);
    // The conversion stops at the first character it cannot use, so a partial read leaves the end
    // pointer short of the text.
    if (end != digits.c_str() + digits.size())
        invalidExpression();
    // Out of range is not a failure: too large gives infinity, too small gives zero.
    return value;
}

// Recursive descent over user-perceived characters, evaluating as it goes.
class Parser {
public:
    explicit Parser(const QString &text)
        : m_text(text)
    {
        // The splitter works on the whole text at once: refuse a huge one before splitting.
        if (m_text.size() > ArithmeticExpression::maximumLength * ArithmeticExpression::maximumUnitsPerCharacter)
            invalidExpression();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text);
        // The bounds hold the start of the text as well as each later boundary, so there is one
        // more bound than characters: "1+2" gives 0, 1, 2, 3 and a count of 3. This lets
        // character() read the bound after its index.
        m_bounds.push_back(0);
        for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
            m_bounds.push_back(next);
            if (qsizetype(m_bounds.size()) - 1 > ArithmeticExpression::maximumLength)
                invalidExpression();
        }
        m_count = m_bounds.size() - 1;
    }

    double parseWhole()
    {
        const double value = parseAdditive();
        skipSpaces();
        // Leftover characters are an error, which is how "2 3" and "2(3)" are refused: no operator
        // follows the 2.
        if (m_pos != m_count)
            invalidExpression();
        return value;
    }

private:
    QStringView character(size_t index) const
    {
        return QStringView(m_text).mid(m_bounds[index], m_bounds[index + 1] - m_bounds[index]);
    }

    // Classification by the character's first scalar, as Unicode properties go.
    char32_t firstScalar(size_t index) const
    {
        const QStringView c = character(index);
        if (c.size() >= 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
            return QChar::surrogateToUcs4(c[0], c[1]);
        return c[0].unicode();
    }

    bool isCharacter(size_t index, char16_t ch) const
    {
        const QStringView c = character(index);
        // The character must be exactly this one unit, so a "+" carrying a combining mark is no
        // operator.
        return c.size() == 1 && c[0] == ch;
    }

    void skipSpaces()
    {
        while (m_pos < m_count && QChar::isSpace(firstScalar(m_pos)))
            ++m_pos;
    }

    bool consume(char16_t ch)
    {
        skipSpaces();
        if (m_pos < m_count && isCharacter(m_pos, ch)) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Each caller lowers the depth again after its nested part, so it measures open nesting and
    // not the number of signs: "-1-(2)" never goes above 1. A throw skips the lowering, but it
    // also ends the parse.
    void enter()
    {
        if (++m_depth > ArithmeticExpression::maximumDepth)
            invalidExpression();
    }

    double parseAdditive()
    {
        // The loop groups from the left: "8-3-2" is (8-3)-2 = 3, where recursion on the right side
        // would give 7.
        double value = parseMultiplicative();
        for (;;) {
            if (consume(u'+'))
                value += parseMultiplicative();
            else if (consume(u'-'))
                value -= parseMultiplicative();
            else
                return value;
        }
    }

    double parseMultiplicative()
    {
        double value = parseUnary();
        for (;;) {
            if (consume(u'*')) {
                value *= parseUnary();
            } else if (consume(u'/')) {
                const double divisor = parseUnary();
                // Negative zero compares equal to zero, so "1/-0" is refused as well, and so is a
                // divisor too small for a double.
                if (divisor == 0)
                    throw ToolExecutionError::invalidArguments(QStringLiteral("Division by zero."));
                value /= divisor;
            } else {
                return value;
            }
        }
    }

    // Calls itself after a sign, so signs may be repeated and may follow another operator: "--3"
    // is 3 and "2*-3" is -6.
    double parseUnary()
    {
        if (consume(u'+')) {
            enter();
            const double value = parseUnary();
            --m_depth;
            return value;
        }
        if (consume(u'-')) {
            enter();
            const double value = -parseUnary();
            --m_depth;
            return value;
        }
        return parsePrimary();
    }

    double parsePrimary()
    {
        if (consume(u'(')) {
            enter();
            const double value = parseAdditive();
            if (!consume(u')'))
                invalidExpression();
            --m_depth;
            return value;
        }
        return parseNumber();
    }

    double parseNumber()
    {
        skipSpaces();
        const size_t start = m_pos;
        bool seenPoint = false;
        while (m_pos < m_count) {
            if (isCharacter(m_pos, u'.')) {
                // A second point ends the number without an error here: "1.2.3" reads 1.2, and
                // parseWhole() then refuses the leftover ".3".
                if (seenPoint)
                    break;
                seenPoint = true;
            } else if (!QChar::isNumber(firstScalar(m_pos))) {
                break;
            }
            ++m_pos;
        }
        // Reached with nothing read when an operand is missing, as in "1+", "()" or an empty text.
        if (m_pos == start)
            invalidExpression();

        // Only ASCII digits and one point convert; other numerals end up here and fail.
        const QStringView run = QStringView(m_text).mid(m_bounds[start], m_bounds[m_pos] - m_bounds[start]);
        std::string digits;
        digits.reserve(size_t(run.size()));
        bool hasDigit = false;
        for (QChar c : run) {
            const char16_t u = c.unicode();
            if (u >= u'0' && u <= u'9')
                hasDigit = true;
            else if (u != u'.')
                invalidExpression();
            digits.push_back(char(u));
        }
        // A lone point is refused, while "5." and ".5" pass as 5 and 0.5.
        if (!hasDigit)
            invalidExpression();
        return convertDecimal(digits);
    }

    // A reference, not a copy: the string given to the constructor must outlive the parser.
    const QString &m_text;
    std::vector<qsizetype> m_bounds;
    size_t m_count = 0;
    size_t m_pos = 0;
    int m_depth = 0;
};

} // namespace

double ArithmeticExpression::evaluate(const QString &expression)
{
    Parser parser(expression);
    return parser.parseWhole();
}

} // namespace tessary
