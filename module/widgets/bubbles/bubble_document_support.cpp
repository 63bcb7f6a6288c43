/*
 * Supplies the colours, kind label, link resolution, open action and small widgets that document
 * bubbles are built from. A resolution starts when its message or medium changes, awaits the
 * resolver in a coroutine and hands the answer back on two conditions: no newer start has replaced
 * it and the owning widget still lives. Opening is a separate path that resolves afresh with the
 * intent of an explicit user action and uses none of the kept answer. Both paths turn a thrown
 * error into an empty answer.
 */
#include "bubbles/bubble_document_support.h"

#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_media_safe_link.h"
#include "bubbles/bubble_media_support.h"
#include "chat_kit/chat_accessible_notice.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::privacy;

BubbleDocumentColors bubbleDocumentColors(const KavelinTheme &theme, bool outgoing) {
    BubbleDocumentColors colorsBySide;
    const auto &s = theme.scheme;
    // The scheme carries no primary container: the primary stands in for it.
    colorsBySide.foreground = outgoing ? (s.onPrimary.isValid() ? s.onPrimary : s.onSurface) : s.onSurface;
    colorsBySide.cardFill = colors::withOpacity(outgoing ? s.primary : s.surface, 0.9);
    colorsBySide.cardBorder = colors::withOpacity(colorsBySide.foreground, 0.18);
    // An invalid container colour gives way to the plain surface, so the loading card still has a
    // fill.
    colorsBySide.loadingFill = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
    return colorsBySide;
}

// The last dot decides: "rapport.final.pdf" gives "PDF". A dot in first place, as in ".profile",
// or with nothing after it, as in "notes.", counts as no extension, and the MIME type is tried
// next: "application/zip" gives "ZIP".
QString bubbleFileKindLabel(const QString &fileName, const QString &mimeType) {
    const QString name = fileName.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot + 1).trimmed().toUpper();
        if (!extension.isEmpty()) return extension;
    }
    const QString mime = mimeType.trimmed().toLower();
    if (mime.contains(QLatin1Char('/'))) {
        const QString subtype = mime.mid(mime.lastIndexOf(QLatin1Char('/')) + 1).toUpper();
        return subtype.isEmpty() ? QStringLiteral("FICHIER") : subtype;
    }
    return QStringLiteral("FICHIER");
}

// Returns false and leaves the current answer alone when the key is unchanged. Only the message
// id, both paths and the source label make up that key, so a new file name or MIME type alone
// starts nothing.
bool BubbleDocumentResolution::startIfChanged(QWidget *owner, const Message &message, const ChatResolvedMedia &media,
                                              const std::function<void()> &beforeStart, std::function<void()> onDone) {
    const QString path = media.rawReference() + QLatin1Char('|') + media.normalizedPath();
    if (_started && _messageId == message.id() && _path == path && _sourceLabel == media.sourceLabel()) return false;
    _started = true;
    _messageId = message.id();
    _path = path;
    _sourceLabel = media.sourceLabel();
    // The number is shared with the running coroutines. If run 1 still waits when run 2 starts,
    // the shared value becomes 2 and run 1 finds itself outdated when it resumes.
    const quint64 generation = ++*_generation;
    *_runningFlag = true;
    _done = false;
    _result.reset();
    if (beforeStart) beforeStart();
    // Called only while the owner lives, and the owner holds this resolution.
    Done keep = [this, onDone = std::move(onDone)](std::optional<ChatResolvedMedia> answer) {
        // The answer is stored before the callback, which may read isDone() and result() straight
        // away.
        _done = true;
        _result = std::move(answer);
        onDone();
    };
    auto task = run(owner, message, media, generation, _generation, _runningFlag, std::move(keep));
    return true;
}

// Static, with its parameters by value: the coroutine can outlive the resolution that started it,
// so it reaches shared state only through the shared pointers and the guarded owner.
Task<void> BubbleDocumentResolution::run(QPointer<QWidget> owner, Message message, ChatResolvedMedia media,
                                         quint64 generation, std::shared_ptr<quint64> current,
                                         std::shared_ptr<bool> running, Done onDone) {
    std::optional<ChatResolvedMedia> answer;
    try {
        answer = co_await ChatMediaResolver::resolveMediaUrl(message, media, false,
                                                             ChatMediaResolutionIntent::automaticPreview);
    } catch (...) {
        // A failure still counts as an answer, an empty one, so the bubble leaves its loading
        // state.
        answer.reset();
    }
    // An outdated run leaves before it touches the running flag, which now belongs to the newer
    // one.
    if (*current != generation) co_return;
    *running = false;
    // The result drawn is the seed against it: a ready preview the cache already holds wins.
    if (answer) answer = bubbleSeedResolvedMedia(message, media, *answer);
    // The callback writes into the resolution held by the owner, so it must not run once the owner
    // is gone.
    if (owner) onDone(answer);
}

Task<void> openBubbleDocument(Message message, ChatResolvedMedia media, QPointer<QWidget> context) {
    // While tutorial masking is active nothing is resolved or opened, and no notice appears.
    if (tutorialMaskingActive()) co_return;
    const bool hadContext = !context.isNull();
    std::optional<ChatResolvedMedia> answer;
    try {
        answer = co_await ChatMediaResolver::resolveMediaUrl(message, media, false,
                                                             ChatMediaResolutionIntent::explicitUserAction);
    } catch (...) {
        answer.reset();
    }
    bool opened = false;
    if (answer) {
        const ChatResolvedMedia seeded = bubbleSeedResolvedMedia(message, media, *answer);
        // The conditions run in order, so a link is tried only for a ready medium with a non-blank
        // address; a refused link counts as not opened.
        opened = seeded.previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
                 !seeded.resolvedUrl().trimmed().isEmpty() && openSafeBubbleMediaLink(seeded.resolvedUrl());
    }
    // The context may have been destroyed during the wait. That drops the notice but did not stop
    // the link from opening.
    if (!opened && hadContext && context) showChatAccessibleNotice(context, kBubbleOpenFailedNotice);
}

BubbleDocumentCard::BubbleDocumentCard(QColor fill, QColor border, QWidget *parent)
    : QWidget(parent), _fill(fill), _border(border) {}

void BubbleDocumentCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel in, the one-pixel border lies wholly inside the widget instead of losing its
    // outer half to clipping.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(path, _fill);
    if (_border.isValid() && _border.alpha() > 0) {
        p.setPen(QPen(_border, 1));
        p.drawPath(path);
    }
}

BubbleDocumentOpenButton::BubbleDocumentOpenButton(const QString &tooltip, QColor color, std::function<void()> action,
                                                   QWidget *parent)
    : QWidget(parent), _color(color), _action(std::move(action)) {
    setObjectName(QStringLiteral("kavelin.media.open"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(36, 36);
    // Reads the member, as the parameter has already been moved from. Without an action the button
    // is disabled and drawn at 0.38 opacity.
    setEnabled(bool(_action));
    if (_action) setCursor(Qt::PointingHandCursor);
}

void BubbleDocumentOpenButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = isEnabled() ? _color : colors::withOpacity(_color, 0.38);
    QPen pen(ink, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // A 16-pixel box centred in the 36-pixel button (10 + 16 + 10). The open frame runs from (17,
    // 12) round to (24, 19), and the arrow goes from (18, 18) to its tip at (25, 11).
    const QRectF b(10, 10, 16, 16);
    p.drawPolyline(QPolygonF({QPointF(b.left() + 7, b.top() + 2), QPointF(b.left() + 2, b.top() + 2),
                              QPointF(b.left() + 2, b.bottom() - 2), QPointF(b.right() - 2, b.bottom() - 2),
                              QPointF(b.right() - 2, b.top() + 9)}));
    p.drawLine(QPointF(b.left() + 8, b.top() + 8), QPointF(b.right() - 1, b.top() + 1));
    p.drawPolyline(QPolygonF({QPointF(b.right() - 6, b.top() + 1), QPointF(b.right() - 1, b.top() + 1),
                              QPointF(b.right() - 1, b.top() + 6)}));
}

// Acts on release, so dragging off the button before letting go cancels the click.
void BubbleDocumentOpenButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && isEnabled() && _action && rect().contains(event->position().toPoint()))
        _action();
}

} // namespace kavelin::message
