#pragma once

#include "supabase/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace supabase {

// Reads one HTTP/1.1 answer as its bytes arrive: the status line, the headers, then a body
// framed by its Content-Length, by chunks, or by the connection's end. The body's cap is held
// on every byte taken: a Content-Length or a chunk that announces more, or bytes that would
// pass it, end the answer as `tooLarge` at once, so no more than the cap is ever held.
// Informational answers (1xx but 101) are read and dropped.
class HttpAnswerReader final {
public:
    enum class State { head, body, done, failed };

    HttpAnswerReader(qint64 cap, bool answersAHead);

    // Takes bytes that arrived; returns how many were used (fewer only once done or failed).
    qsizetype feed(const char *data, qsizetype size);
    // Room to read body bytes into directly, without a copy: up to `want` bytes, never past
    // the chunk or the length being read, nor the cap. Null when the reader is not in a body's
    // bytes. Hand the count actually read to commitBody().
    char *bodyRoom(qint64 want, qint64 &granted);
    void commitBody(qint64 read);
    // The peer ended the connection: ends a body that runs until then (when it closed, not
    // reset), or fails the answer.
    void peerClosed(bool cleanly);

    State state() const { return _state; }
    bool sawAnyByte() const { return _sawAnyByte; }
    bool headRead() const { return _status != 0; }
    // Whether the connection may carry another request once this answer is done.
    bool keepsConnection() const { return _keepAlive; }

    int status() const { return _status; }
    const QString &reasonPhrase() const { return _reason; }
    const QMap<QByteArray, QByteArray> &headers() const { return _headers; }
    // The body as the caller keeps it: no more room than its bytes.
    QByteArray takeBody();
    TransportException::Kind failure() const { return _failure; }
    const QString &failureDetail() const { return _detail; }

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class Step { statusLine, headerLines, chunkSize, chunkData, chunkEnd, trailers };

    bool readLine(const char *data, qsizetype size, qsizetype &at, QByteArrayView &line);
    bool takeStatusLine(QByteArrayView line);
    bool takeHeaderLine(QByteArrayView line);
    void headDone();
    bool takeChunkSize(QByteArrayView line);
    void reserveFor(qint64 more);
    void fail(TransportException::Kind kind, const QString &detail);
    void finish();

    qint64 _cap;
    bool _answersAHead;
    State _state = State::head;
    Step _step = Step::statusLine;
    Framing _framing = Framing::none;
    bool _sawAnyByte = false;
    bool _keepAlive = false;
    bool _http10 = false;
    int _status = 0;
    QString _reason;
    QMap<QByteArray, QByteArray> _headers;
    QByteArray _lastHeader; // for a folded continuation line
    QByteArray _line;       // a line still arriving
    bool _lineTaken = false; // _line was handed out whole: emptied before the next line
    qint64 _headBytes = 0;
    qint64 _lineBytes = 0;
    qsizetype _roomAt = 0; // where the room bodyRoom() granted begins
    int _headerCount = 0;
    qint64 _left = 0; // bytes left in the body's length or in the current chunk
    QByteArray _body;
    TransportException::Kind _failure = TransportException::Kind::noAnswer;
    QString _detail;
};

} // namespace supabase
