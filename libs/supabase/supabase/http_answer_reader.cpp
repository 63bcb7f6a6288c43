#include "supabase/http_answer_reader.h"

#include <algorithm>
#include <cstring>

namespace supabase {

namespace {

using AnswerKind = TransportException::Kind;

// A head larger than this is no answer of a backend; it is refused before it costs memory.
constexpr qint64 kMaxHeadBytes = 256 * 1024;
constexpr int kMaxHeaderFields = 256;
constexpr qint64 kMaxChunkLineBytes = 4096;
// The body grows by doubling up to here, then takes the rest of its cap in one step, so
// that a growing body never holds two large copies at once.
constexpr qint64 kDoublingBytes = 256 * 1024;

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// A Content-Length as the answer gave it: digits only. Repeated headers are joined with ", ",
// which is no length either.
enum class AnnouncedLength { valid, invalid, beyondAnyCap };

AnnouncedLength readAnnouncedLength(const QByteArray &raw, qint64 &length) {
    const QByteArray text = raw.trimmed();
    if (text.isEmpty()) return AnnouncedLength::invalid;
    for (const char c : text)
        if (c < '0' || c > '9') return AnnouncedLength::invalid;
    // Eighteen digits always fit a qint64; more is past any cap this client has.
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    if (text.size() - first > 18) return AnnouncedLength::beyondAnyCap;
    length = text.mid(first).toLongLong();
    return AnnouncedLength::valid;
}

bool hasToken(const QByteArray &list, QByteArrayView token) {
    for (const QByteArray &part : list.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

HttpAnswerReader::HttpAnswerReader(qint64 cap, bool answersAHead) : _cap(cap), _answersAHead(answersAHead) {}

void HttpAnswerReader::fail(AnswerKind kind, const QString &detail) {
    _state = State::failed;
    _failure = kind;
    _detail = detail;
    _body = QByteArray();
    _keepAlive = false;
}

void HttpAnswerReader::finish() {
    _state = State::done;
}

// A line ending in LF (a CR before it dropped), gathered across feeds. False while it is
// still arriving; the head's size is bounded as it comes. A line whole within this feed is read
// where it lies: a body of tiny chunks asks the allocator for nothing per chunk line.
bool HttpAnswerReader::readLine(const char *data, qsizetype size, qsizetype &at, QByteArrayView &line) {
    if (_lineTaken) {
        _line.clear();
        _lineTaken = false;
    }
    const void *found = std::memchr(data + at, '\n', size_t(size - at));
    const qsizetype end = found ? qsizetype(static_cast<const char *>(found) - data) : size;
    const qsizetype piece = end - at;
    const bool inHead = _step == Step::statusLine || _step == Step::headerLines || _step == Step::trailers;
    _headBytes += inHead ? piece + (found ? 1 : 0) : 0;
    _lineBytes += piece;
    if (_headBytes > kMaxHeadBytes || (!inHead && _lineBytes > kMaxChunkLineBytes)) {
        fail(_status ? AnswerKind::invalidAnswer : AnswerKind::noAnswer, QStringLiteral("head larger than %1 bytes").arg(kMaxHeadBytes));
        return false;
    }
    if (!found) {
        _line.append(data + at, piece);
        at = size;
        return false;
    }
    if (_line.isEmpty()) {
        line = QByteArrayView(data + at, piece);
    } else {
        // The line began in an earlier feed: it is read from where it was gathered, until the next line.
        _line.append(data + at, piece);
        line = QByteArrayView(_line);
        _lineTaken = true;
    }
    at = end + 1;
    _lineBytes = 0;
    if (line.endsWith('\r')) line.chop(1);
    return true;
}

bool HttpAnswerReader::takeStatusLine(QByteArrayView line) {
    // "HTTP/1.x NNN reason"; a blank line before it is tolerated, as servers send one after a body.
    if (line.isEmpty()) return true;
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
        fail(AnswerKind::noAnswer, QStringLiteral("no HTTP status line"));
        return false;
    }
    _http10 = line[7] == '0';
    const QByteArrayView code = line.sliced(9, 3);
    int status = 0;
    for (const char c : code) {
        if (c < '0' || c > '9') {
            fail(AnswerKind::noAnswer, QStringLiteral("no HTTP status code"));
            return false;
        }
        status = status * 10 + (c - '0');
    }
    if (status < 100 || (line.size() > 12 && line[12] != ' ')) {
        fail(AnswerKind::noAnswer, QStringLiteral("no HTTP status code"));
        return false;
    }
    _status = status;
    _reason = line.size() > 13 ? QString::fromUtf8(line.sliced(13)) : QString();
    _headers.clear();
    _headerCount = 0;
    _lastHeader.clear();
    _step = Step::headerLines;
    return true;
}

bool HttpAnswerReader::takeHeaderLine(QByteArrayView line) {
    if (line.isEmpty()) {
        headDone();
        return _state != State::failed;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !_lastHeader.isEmpty()) {
        // A folded line continues the header before it.
        QByteArray &value = _headers[_lastHeader];
        value += ' ';
        value += line.trimmed();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        fail(AnswerKind::invalidAnswer, QStringLiteral("header line without a name"));
        return false;
    }
    const QByteArrayView rawName = line.first(colon);
    for (const char c : rawName) {
        if (!isTokenChar(c)) {
            fail(AnswerKind::invalidAnswer, QStringLiteral("header name that is no token"));
            return false;
        }
    }
    if (++_headerCount > kMaxHeaderFields) {
        fail(AnswerKind::invalidAnswer, QStringLiteral("more than %1 header fields").arg(kMaxHeaderFields));
        return false;
    }
    const QByteArray name = rawName.toByteArray().toLower();
    const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
    auto it = _headers.find(name);
    if (it == _headers.end()) _headers.insert(name, value);
    // Repeated fields are one list; cookies are lines of their own.
    else it.value() += (name == "set-cookie" ? QByteArray("\n") : QByteArray(", ")) + value;
    _lastHeader = name;
    return true;
}

void HttpAnswerReader::headDone() {
    // An informational answer: the real one follows on the same connection.
    if (_status >= 100 && _status < 200 && _status != 101) {
        _status = 0;
        _reason.clear();
        _headers.clear();
        _headBytes = 0;
        _step = Step::statusLine;
        return;
    }
    const QByteArray connection = _headers.value("connection");
    _keepAlive = _http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");
    if (_status == 101) _keepAlive = false;
    _state = State::body;
    const bool noBody = _answersAHead || _status == 204 || _status == 304 || _status == 101;
    const QByteArray coding = _headers.value("transfer-encoding");
    const auto lengthHeader = _headers.constFind("content-length");
    if (noBody) {
        _framing = Framing::none;
    } else if (!coding.isEmpty()) {
        // The last coding frames the body; any other ends with the connection.
        const QList<QByteArray> codings = coding.split(',');
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
            _framing = Framing::chunked;
            _step = Step::chunkSize;
        } else {
            _framing = Framing::untilClose;
        }
        // A length beside chunks is a smuggling shape: the connection is not used again.
        if (lengthHeader != _headers.constEnd()) _keepAlive = false;
    } else if (lengthHeader != _headers.constEnd()) {
        qint64 length = 0;
        switch (readAnnouncedLength(*lengthHeader, length)) {
        case AnnouncedLength::invalid: fail(AnswerKind::invalidAnswer, QStringLiteral("Content-Length that is no length")); return;
        case AnnouncedLength::beyondAnyCap:
            fail(AnswerKind::tooLarge, QStringLiteral("answer larger than %1 bytes").arg(_cap));
            return;
        case AnnouncedLength::valid: break;
        }
        if (length > _cap) {
            fail(AnswerKind::tooLarge, QStringLiteral("answer larger than %1 bytes").arg(_cap));
            return;
        }
        _framing = Framing::length;
        _left = length;
        if (length > 0) _body.reserve(qsizetype(length));
    } else {
        _framing = Framing::untilClose;
    }
    if (_framing == Framing::untilClose) _keepAlive = false;
    if (_framing == Framing::none || (_framing == Framing::length && _left == 0)) finish();
}

bool HttpAnswerReader::takeChunkSize(QByteArrayView line) {
    const qsizetype end = line.indexOf(';');
    const QByteArrayView digits = (end < 0 ? line : line.first(end)).trimmed();
    if (digits.isEmpty()) {
        fail(AnswerKind::incomplete, QStringLiteral("chunk without its size"));
        return false;
    }
    qint64 size = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) {
            fail(AnswerKind::incomplete, QStringLiteral("chunk size that is no number"));
            return false;
        }
        // A chunk past the cap ends the answer before any of its bytes is held.
        if (size > (_cap >> 4) + 1) {
            fail(AnswerKind::tooLarge, QStringLiteral("answer larger than %1 bytes").arg(_cap));
            return false;
        }
        size = size * 16 + digit;
    }
    if (size > _cap - qint64(_body.size())) {
        fail(AnswerKind::tooLarge, QStringLiteral("answer larger than %1 bytes").arg(_cap));
        return false;
    }
    if (size == 0) {
        _step = Step::trailers;
        return true;
    }
    _left = size;
    _step = Step::chunkData;
    return true;
}

void HttpAnswerReader::reserveFor(qint64 more) {
    const qint64 need = qint64(_body.size()) + more;
    if (need <= qint64(_body.capacity())) return;
    qint64 room = std::max<qint64>(need, qint64(_body.capacity()) * 2);
    room = std::max<qint64>(room, 16 * 1024);
    if (room > kDoublingBytes) room = std::max(need, _cap);
    _body.reserve(qsizetype(std::min(room, std::max(need, _cap))));
}

char *HttpAnswerReader::bodyRoom(qint64 want, qint64 &granted) {
    granted = 0;
    if (_state != State::body) return nullptr;
    qint64 limit = 0;
    if (_framing == Framing::length) limit = _left;
    else if (_framing == Framing::chunked && _step == Step::chunkData) limit = _left;
    else if (_framing == Framing::untilClose) limit = want;
    else return nullptr;
    granted = std::min(want, limit);
    if (granted <= 0) return nullptr;
    if (qint64(_body.size()) + granted > _cap) {
        // Only a body that ends with its connection gets here (lengths and chunks were held
        // to the cap when announced): one more byte than the cap is already too much.
        fail(AnswerKind::tooLarge, QStringLiteral("answer larger than %1 bytes").arg(_cap));
        granted = 0;
        return nullptr;
    }
    reserveFor(granted);
    _roomAt = _body.size();
    _body.resize(_roomAt + qsizetype(granted));
    return _body.data() + _roomAt;
}

void HttpAnswerReader::commitBody(qint64 read) {
    if (_state != State::body) return;
    // bodyRoom() grew the body by what it granted; keep only what was read.
    read = std::clamp<qint64>(read, 0, qint64(_body.size() - _roomAt));
    _body.resize(_roomAt + qsizetype(read));
    _sawAnyByte = _sawAnyByte || read > 0;
    if (_framing == Framing::untilClose) return;
    _left -= read;
    if (_left > 0) return;
    if (_framing == Framing::length) finish();
    else _step = Step::chunkEnd;
}

qsizetype HttpAnswerReader::feed(const char *data, qsizetype size) {
    qsizetype at = 0;
    if (size > 0) _sawAnyByte = true;
    while (at < size && (_state == State::head || _state == State::body)) {
        if (_state == State::body && (_framing == Framing::length || _framing == Framing::untilClose
                                      || (_framing == Framing::chunked && _step == Step::chunkData))) {
            qint64 granted = 0;
            char *room = bodyRoom(size - at, granted);
            if (!room) break;
            std::memcpy(room, data + at, size_t(granted));
            at += qsizetype(granted);
            commitBody(granted);
            continue;
        }
        QByteArrayView line;
        if (!readLine(data, size, at, line)) break;
        switch (_step) {
        case Step::statusLine: takeStatusLine(line); break;
        case Step::headerLines: takeHeaderLine(line); break;
        case Step::chunkSize: takeChunkSize(line); break;
        case Step::chunkEnd:
            if (!line.isEmpty()) fail(AnswerKind::incomplete, QStringLiteral("chunk longer than its size"));
            else _step = Step::chunkSize;
            break;
        case Step::trailers:
            if (line.isEmpty()) finish();
            break;
        case Step::chunkData: break;
        }
    }
    return at;
}

void HttpAnswerReader::peerClosed(bool cleanly) {
    if (_state == State::done || _state == State::failed) return;
    _keepAlive = false;
    if (_state == State::body && _framing == Framing::untilClose && cleanly) {
        finish();
        return;
    }
    if (_state == State::head && _status == 0)
        fail(AnswerKind::noAnswer, QStringLiteral("connection closed before any answer"));
    else if (_state == State::head)
        fail(AnswerKind::noAnswer, QStringLiteral("connection closed inside the answer's head"));
    else if (_framing == Framing::length)
        fail(AnswerKind::incomplete, QStringLiteral("body shorter than its Content-Length"));
    else if (_framing == Framing::untilClose)
        fail(AnswerKind::incomplete, QStringLiteral("connection reset inside the body"));
    else
        fail(AnswerKind::incomplete, QStringLiteral("connection closed before the last chunk"));
}

QByteArray HttpAnswerReader::takeBody() {
    _body.squeeze();
    return std::move(_body);
}

} // namespace supabase
