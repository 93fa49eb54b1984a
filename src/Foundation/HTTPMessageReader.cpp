/*
 * Turns a byte stream into one parsed message with a state machine that can pause at any byte and
 * go on with the next append(). New bytes go into m_buffer, and parse() consumes them from
 * m_offset on: first the head, after which startBody() picks the framing, then the body, whose
 * decoded bytes collect in m_body until the owner takes them. finishInput() decides what the end
 * of the connection means for the state reached. Complete and failed are final states, so the next
 * message needs a new reader, fed first with what takeRemainder() returns.
 */
#include "HTTPMessageReader.h"

#include "HexDigit.h"

namespace tessary {

namespace {

bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text)
{
    // Without this an empty name would pass, as the loop would find nothing to refuse.
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

// Narrows the view at both ends without copying, so the result lives only as long as the bytes
// behind it.
QByteArrayView trimmedSpaces(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// A decimal length of at most 18 digits (no sign, no spaces); -1 for anything else.
qint64 decimalLength(QByteArrayView text)
{
    // Eighteen nines stay below the qint64 maximum of about 9.2e18, so the sum below cannot
    // overflow.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

HTTPMessageReader::HTTPMessageReader(Kind kind, BodyLimit bodyLimit, qsizetype maximumHeadBytes, int maximumHeaderCount)
    : m_kind(kind)
    , m_bodyLimit(std::move(bodyLimit))
    , m_maximumHeadBytes(maximumHeadBytes)
    , m_maximumHeaderCount(maximumHeaderCount)
{}

void HTTPMessageReader::append(QByteArrayView bytes)
{
    if (m_state == State::failed)
        return;
    if (!bytes.isEmpty()) {
        if (m_offset > 0 && m_offset == m_buffer.size()) {
            // Keeps the allocation: a reply read piece by piece reuses it.
            m_buffer.resize(0);
            m_offset = 0;
        } else if (m_offset > 65'536 && m_offset * 2 > m_buffer.size()) {
            // By now the consumed part is over 64 KiB and larger than the unread rest, so fewer
            // bytes are kept than dropped and the cost of moving them stays in proportion to the
            // input.
            m_buffer.remove(0, m_offset);
            m_offset = 0;
        }
        m_buffer.append(bytes.data(), bytes.size());
    }
    // A complete reader still stores the bytes above for takeRemainder(); it only stops parsing.
    if (m_state != State::complete)
        parse();
}

void HTTPMessageReader::finishInput()
{
    if (m_state == State::complete || m_state == State::failed)
        return;
    // For this framing the close is the regular end of the body.
    if (m_state == State::bodyToClose) {
        finishMessage();
        return;
    }
    // A connection closed before a message began is no failure, even if stray empty lines came in.
    if (m_started)
        fail(Failure::truncated);
}

QByteArray HTTPMessageReader::takeBody()
{
    // m_bodyBytes keeps the running total, so taking the body piece by piece does not loosen the
    // limit.
    return std::exchange(m_body, QByteArray());
}

QByteArray HTTPMessageReader::takeRemainder()
{
    // Meant for a complete message: earlier, this would take away bytes the parser still waits
    // for.
    QByteArray rest = m_buffer.mid(m_offset);
    m_buffer.clear();
    m_offset = 0;
    return rest;
}

void HTTPMessageReader::fail(Failure failure)
{
    // Clearing the buffer leaves views into it (a line, the head bytes) dangling, so callers
    // return right after this. Body bytes already decoded stay available to takeBody().
    m_failure = failure;
    m_state = State::failed;
    m_buffer.clear();
    m_offset = 0;
}

// False means either that more input is needed or that the reader failed; the caller returns in
// both cases. The line is a view into m_buffer and must be used before the buffer changes.
bool HTTPMessageReader::takeLine(qsizetype limit, QByteArrayView &line, Failure tooLong)
{
    const qsizetype end = m_buffer.indexOf('\n', m_offset);
    if (end < 0) {
        // Without this check a peer that sends no line end could grow the buffer without bound.
        if (available() > limit)
            fail(tooLong);
        return false;
    }
    if (end - m_offset > limit) {
        fail(tooLong);
        return false;
    }
    line = QByteArrayView(m_buffer.constData() + m_offset, end - m_offset);
    if (line.endsWith('\r'))
        line.chop(1);
    m_offset = end + 1;
    return true;
}

void HTTPMessageReader::takeBodyBytes(qint64 count)
{
    if (count <= 0)
        return;
    // The count must not exceed available(); callers take the smaller of the two or pass
    // available() itself.
    m_body.append(m_buffer.constData() + m_offset, count);
    m_offset += count;
    m_bodyBytes += count;
}

void HTTPMessageReader::parse()
{
    // Each pass handles one state. A break goes on with the next state on the bytes already here,
    // a return waits for more input or leaves after a failure.
    while (m_state != State::complete && m_state != State::failed) {
        switch (m_state) {
        case State::head: {
            // Empty lines before a message are skipped, as peers may send a stray CRLF.
            while (available() > 0 && (m_buffer[m_offset] == '\r' || m_buffer[m_offset] == '\n')) {
                // A lone CR at the end of the input cannot be judged until the byte after it
                // arrives.
                if (m_buffer[m_offset] == '\r' && available() < 2)
                    return;
                if (m_buffer[m_offset] == '\r' && m_buffer[m_offset + 1] != '\n') {
                    fail(Failure::malformed);
                    return;
                }
                m_offset += m_buffer[m_offset] == '\r' ? 2 : 1;
            }
            if (available() == 0)
                return;
            // From here on, the end of the input counts as truncation.
            m_started = true;
            // The head ends at the first empty line.
            qsizetype end = -1;
            qsizetype headEnd = -1;
            // Looks for a line end followed directly by another, as LF or CRLF. In "GET /
            // HTTP/1.1\r\n\r\n" the first LF is at 15, so end is 16 and headEnd is 18: the head
            // bytes keep their last line end, and the empty line is skipped. The search starts
            // over from the head's first byte on each call, which the head limit keeps short.
            for (qsizetype at = m_buffer.indexOf('\n', m_offset); at >= 0; at = m_buffer.indexOf('\n', at + 1)) {
                if (at + 1 < m_buffer.size() && m_buffer[at + 1] == '\n') {
                    end = at + 1;
                    headEnd = at + 2;
                    break;
                }
                if (at + 2 < m_buffer.size() && m_buffer[at + 1] == '\r' && m_buffer[at + 2] == '\n') {
                    end = at + 1;
                    headEnd = at + 3;
                    break;
                }
                // Past the limit the search can stop: available() is then over it too, and the
                // check below fails the message.
                if (at - m_offset > m_maximumHeadBytes)
                    break;
            }
            if (end < 0) {
                if (available() > m_maximumHeadBytes)
                    fail(Failure::headTooLarge);
                return;
            }
            if (headEnd - m_offset > m_maximumHeadBytes) {
                fail(Failure::headTooLarge);
                return;
            }
            const QByteArrayView headBytes(m_buffer.constData() + m_offset, end - m_offset);
            // Only the offset moves; the buffer is untouched, so headBytes stays valid for
            // parseHead().
            m_offset = headEnd;
            if (!parseHead(headBytes))
                return;
            // An interim response (100 Continue) is followed by the real one.
            if (m_kind == Kind::response && m_head.status >= 100 && m_head.status < 200) {
                // After 101 the connection speaks another protocol, which this reader cannot
                // frame.
                if (m_head.status == 101) {
                    fail(Failure::malformed);
                    return;
                }
                // The state is still head, so the loop reads the next head. m_headRead is not set
                // yet, so hasHead() reports only the final response.
                m_head = HTTPHead();
                continue;
            }
            m_headRead = true;
            if (!startBody())
                return;
            break;
        }
        case State::fixedBody: {
            // Taking no more than the rest of the declared length leaves the bytes of a following
            // message in the buffer.
            const qint64 count = std::min<qint64>(available(), m_remainingInPart);
            takeBodyBytes(count);
            m_remainingInPart -= count;
            if (m_remainingInPart > 0)
                return;
            finishMessage();
            break;
        }
        case State::bodyToClose: {
            const qint64 count = available();
            // With no declared length the limit can only be checked as bytes arrive. The piece
            // that would pass it is refused whole.
            if (m_bodyLimitBytes >= 0 && m_bodyBytes + count > m_bodyLimitBytes) {
                fail(Failure::bodyTooLarge);
                return;
            }
            takeBodyBytes(count);
            return;
        }
        case State::chunkSize: {
            QByteArrayView line;
            if (!takeLine(maximumChunkLineBytes, line, Failure::malformed))
                return;
            qsizetype digits = 0;
            qint64 size = 0;
            while (digits < line.size() && hexDigitValue(line[digits]) >= 0) {
                // Fifteen hexadecimal digits give at most 2^60 - 1, which fits a qint64. A
                // sixteenth is refused, even when the leading ones are zeros.
                if (digits == 15) {
                    fail(Failure::malformed);
                    return;
                }
                size = size * 16 + hexDigitValue(line[digits]);
                ++digits;
            }
            const QByteArrayView rest = trimmedSpaces(line.sliced(digits));
            // "10;x" reads as size 16 with the extension ";x" ignored. A line without digits, or
            // with other text after them, is refused.
            if (digits == 0 || (!rest.isEmpty() && rest.front() != ';')) {
                fail(Failure::malformed);
                return;
            }
            // The chunk of size zero ends the data; trailer lines up to an empty line still
            // follow.
            if (size == 0) {
                m_state = State::trailer;
                break;
            }
            // Checked on the announced size, before any data of the chunk is taken, and against
            // the total of all chunks so far.
            if (m_bodyLimitBytes >= 0 && m_bodyBytes + size > m_bodyLimitBytes) {
                fail(Failure::bodyTooLarge);
                return;
            }
            m_remainingInPart = size;
            m_state = State::chunkData;
            break;
        }
        case State::chunkData: {
            const qint64 count = std::min<qint64>(available(), m_remainingInPart);
            takeBodyBytes(count);
            m_remainingInPart -= count;
            if (m_remainingInPart > 0)
                return;
            m_state = State::chunkDataEnd;
            break;
        }
        case State::chunkDataEnd: {
            // The line end after the data may itself be split between two appends, so each of its
            // bytes is waited for.
            if (available() < 1)
                return;
            if (m_buffer[m_offset] == '\n') {
                m_offset += 1;
            } else if (m_buffer[m_offset] == '\r') {
                if (available() < 2)
                    return;
                if (m_buffer[m_offset + 1] != '\n') {
                    fail(Failure::malformed);
                    return;
                }
                m_offset += 2;
            } else {
                fail(Failure::malformed);
                return;
            }
            m_state = State::chunkSize;
            break;
        }
        case State::trailer: {
            QByteArrayView line;
            const qsizetype before = m_offset;
            if (!takeLine(m_maximumHeadBytes, line, Failure::headTooLarge))
                return;
            // takeLine() bounds a single line; this sum bounds all trailer lines together. Their
            // content is dropped and never reaches the head's fields.
            m_trailerBytes += m_offset - before;
            if (m_trailerBytes > m_maximumHeadBytes) {
                fail(Failure::headTooLarge);
                return;
            }
            if (line.isEmpty())
                finishMessage();
            break;
        }
        case State::complete:
        case State::failed:
            return;
        }
    }
}

bool HTTPMessageReader::parseStartLine(QByteArrayView line)
{
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace <= 0) {
        fail(Failure::malformed);
        return false;
    }
    if (m_kind == Kind::request) {
        // Splitting at the last space puts surplus spaces into the target, where the check below
        // refuses them.
        const qsizetype secondSpace = line.lastIndexOf(' ');
        if (secondSpace <= firstSpace) {
            fail(Failure::malformed);
            return false;
        }
        const QByteArrayView method = line.first(firstSpace);
        const QByteArrayView target = line.sliced(firstSpace + 1, secondSpace - firstSpace - 1);
        const QByteArrayView version = line.sliced(secondSpace + 1);
        if (!isToken(method) || target.isEmpty() || target.contains(' ') || !version.startsWith("HTTP/")) {
            fail(Failure::malformed);
            return false;
        }
        for (char c : target) {
            // The cast matters where char is signed: bytes from 0x80 on would be negative there
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
                fail(Failure::malformed);
                return false;
            }
        }
        // Text that begins as HTTP but names another version gets its own failure, apart from
        // malformed input.
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            fail(Failure::unsupportedVersion);
            return false;
        }
        m_head.method = method.toByteArray();
        m_head.target = target.toByteArray();
        m_head.version = version.toByteArray();
        return true;
    }

    const QByteArrayView version = line.first(firstSpace);
    const QByteArrayView rest = line.sliced(firstSpace + 1);
    if (!version.startsWith("HTTP/") || rest.size() < 3) {
        fail(Failure::malformed);
        return false;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        fail(Failure::unsupportedVersion);
        return false;
    }
    int status = 0;
    // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found": three digits make 404, a space
    // must follow, and the reason starts at index 4. A bare "404" passes with an empty reason.
    for (int i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            fail(Failure::malformed);
            return false;
        }
        status = status * 10 + (rest[i] - '0');
    }
    if (status < 100 || (rest.size() > 3 && rest[3] != ' ')) {
        fail(Failure::malformed);
        return false;
    }
    m_head.version = version.toByteArray();
    m_head.status = status;
    m_head.reason = rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray();
    return true;
}

bool HTTPMessageReader::parseHead(QByteArrayView headBytes)
{
    m_head = HTTPHead();
    qsizetype position = 0;
    bool first = true;
    while (position < headBytes.size()) {
        qsizetype end = headBytes.indexOf('\n', position);
        if (end < 0)
            end = headBytes.size();
        QByteArrayView line = headBytes.sliced(position, end - position);
        position = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // One CR before the line end was removed above. Any other CR, or a NUL, is refused, as
        // another reader might end the line there.
        if (line.contains('\r') || line.contains('\0')) {
            fail(Failure::malformed);
            return false;
        }
        if (first) {
            first = false;
            if (!parseStartLine(line))
                return false;
            continue;
        }
        // A folded continuation line is obsolete and refused.
        const qsizetype colon = line.indexOf(':');
        // A continuation line starts with a space or tab, which no token contains, so it fails
        // here, as does a space between name and colon.
        if (colon <= 0 || !isToken(line.first(colon))) {
            fail(Failure::malformed);
            return false;
        }
        if (m_head.headers.size() >= m_maximumHeaderCount) {
            fail(Failure::tooManyHeaders);
            return false;
        }
        m_head.headers.append({line.first(colon).toByteArray(), trimmedSpaces(line.sliced(colon + 1)).toByteArray()});
    }
    if (first) {
        fail(Failure::malformed);
        return false;
    }
    return true;
}

bool HTTPMessageReader::startBody()
{
    // Asked once per final head, and the answer holds for the whole body. Without a function there
    // is no limit.
    m_bodyLimitBytes = m_bodyLimit ? m_bodyLimit(m_head) : -1;
    m_bodyBytes = 0;

    // The declared length: every Content-Length field (and every comma-separated entry) agrees.
    qint64 length = -1;
    for (const auto &[name, value] : m_head.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &entry : value.split(',')) {
            const qint64 parsed = decimalLength(trimmedSpaces(entry));
            // "5, 5" passes as 5, while "5, 6" and an empty entry are refused.
            if (parsed < 0 || (length >= 0 && parsed != length)) {
                fail(Failure::malformed);
                return false;
            }
            length = parsed;
        }
    }
    const bool hasCoding = m_head.hasHeader("Transfer-Encoding");
    bool chunked = false;
    if (hasCoding) {
        QList<QByteArray> codings;
        for (const auto &[name, value] : m_head.headers) {
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                for (const QByteArray &coding : value.split(','))
                    codings.append(trimmedSpaces(coding).toByteArray().toLower());
            }
        }
        // Entries are gathered from all fields first, so "gzip, chunked" counts as two and is
        // refused, whether sent in one field or in two.
        if (codings.size() != 1 || codings.front() != "chunked") {
            fail(Failure::unsupportedCoding);
            return false;
        }
        if (length >= 0) {
            fail(Failure::malformed);
            return false;
        }
        chunked = true;
    }

    // Comes after the framing checks, so a contradictory head fails even here, and before the
    // length is used, so a reply to HEAD with a Content-Length does not wait for bytes that never
    // come.
    if (m_kind == Kind::response && (m_noBody || m_head.status == 204 || m_head.status == 304)) {
        finishMessage();
        return true;
    }
    if (chunked) {
        m_state = State::chunkSize;
        return true;
    }
    if (length >= 0) {
        // A declared length over the limit fails before any body byte is taken.
        if (m_bodyLimitBytes >= 0 && length > m_bodyLimitBytes) {
            fail(Failure::bodyTooLarge);
            return false;
        }
        m_remainingInPart = length;
        m_state = length == 0 ? State::complete : State::fixedBody;
        return true;
    }
    // A request without framing fields has no body, whereas a response without them runs until
    // finishInput().
    if (m_kind == Kind::request) {
        finishMessage();
        return true;
    }
    m_state = State::bodyToClose;
    return true;
}

} // namespace tessary
