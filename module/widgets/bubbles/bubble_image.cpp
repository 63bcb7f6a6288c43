/*
 * Shows one image of a message as a rounded square that moves between three faces: placeholder,
 * picture and fallback card. Inputs seed _resolved, resolveIfNeeded starts a coroutine where a
 * link still has to be resolved, and its answer replaces _resolved. refreshFace then derives the
 * face, probe name, spinner, card and load from that state, so code that changes the state has to
 * call it afterwards. The loader answers later through imageVisible or imageFailedToLoad, which
 * end in refreshFace again. _generation ties a resolution to the inputs it was started for, and a
 * late answer with an older number is dropped.
 */
#include "bubbles/bubble_image.h"

#include "chat_media/chat_media_fallbacks.h"
#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_media_safe_link.h"
#include "bubbles/bubble_spinner.h"
#include "chat_kit/chat_accessible_notice.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_media.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

constexpr int bubbleImageRadius = 14;

// The switch has no default, so compilers that check enum switches can point out a newly added
// state. The return after it covers a value outside the enum.
QString bubbleImagePlaceholderLabel(BubbleImageRenderState state) {
    switch (state) {
    case BubbleImageRenderState::resolving: return QStringLiteral("Résolution de l'image...");
    case BubbleImageRenderState::validating: return QStringLiteral("Validation de l'aperçu...");
    case BubbleImageRenderState::retrying: return QStringLiteral("Nouvelle tentative...");
    case BubbleImageRenderState::failed: return QStringLiteral("Image indisponible");
    case BubbleImageRenderState::ready: return {};
    }
    return {};
}

// When the last line was written, on the root's clock (a later root runs on a clock of its own).
struct ResolveFailedLog {
    std::optional<qint64> last;
};

// Throttled: one line per 30 s at most, whatever the number of bubbles failing.
void logBubbleImageResolveFailed() {
    std::optional<qint64> &last = compositionScoped<ResolveFailedLog>().last;
    const qint64 now = Clock::shared().monotonicMicros();
    // last moves only when a line is written, so steady failures still log at intervals. With a
    // line at 10 s, a failure at 39 s is dropped and one at 40 s is written. The first failure
    // finds no last and is logged.
    if (last && now - *last < seconds(30)) return;
    last = now;
    debuglog::writeLine(QStringLiteral("[BubbleImage] resolve_failed"));
}

} // namespace

// A blank title becomes "Image", so the card has a heading in any case. Both buttons are children
// of the card and go with it, and an empty callback makes its button do nothing.
BubbleImageFallback::BubbleImageFallback(const QString &title, const QString &subtitle, QColor color,
                                         std::function<void()> onRetry, std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent), _title(title.trimmed().isEmpty() ? QStringLiteral("Image") : title), _subtitle(subtitle),
      _color(color) {
    setObjectName(QStringLiteral("kavelin.media.image_fallback"));
    _retry = bubbleMediaTextButton(QStringLiteral("Réessayer"), true, color);
    _retry->setParent(this);
    _retry->setObjectName(QStringLiteral("kavelin.media.image_retry"));
    _open = bubbleMediaTextButton(QStringLiteral("Ouvrir"), false, color);
    _open->setParent(this);
    _open->setObjectName(QStringLiteral("kavelin.media.image_open"));
    connect(_retry, &QAbstractButton::clicked, this, [onRetry]() { if (onRetry) onRetry(); });
    connect(_open, &QAbstractButton::clicked, this, [onOpen]() { if (onOpen) onOpen(); });
}

void BubbleImageFallback::resizeEvent(QResizeEvent *) {
    const QSize r = _retry->sizeHint();
    const QSize o = _open->sizeHint();
    // Both buttons share this top edge, 10 above the bottom. On a card 132 high with a retry
    // button 30 high, y is 92; if that button is 80 wide, the open button starts at x = 96.
    const int y = height() - 10 - r.height();
    _retry->setGeometry(10, y, r.width(), r.height());
    _open->setGeometry(10 + r.width() + 6, y, o.width(), o.height());
}

void BubbleImageFallback::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-wide border on pixels, which keeps it inside the widget
    // and its straight edges sharp.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bubbleImageRadius, bubbleImageRadius);
    p.fillPath(path, colors::withOpacity(_color, 0.06));
    p.setPen(QPen(colors::withOpacity(_color, 0.22), 1));
    p.drawPath(path);
    paintBubbleMediaIcon(p, QRectF(12, 12, 22, 22), BubbleMediaIcon::brokenImage, _color);
    QFont title = font();
    title.setPixelSize(14);
    title.setWeight(QFont::Bold);
    p.setFont(title);
    p.setPen(_color);
    // Left margin 12, icon 22, gap 8 and right margin 12. A card 240 wide leaves 186 for the
    // title, which runs from x = 42 to 228 and is elided beyond that.
    const int textWidth = width() - 12 - 22 - 8 - 12;
    p.drawText(QRect(42, 12, textWidth, 22), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(title).elidedText(_title, Qt::ElideRight, textWidth));
    QFont sub = font();
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(colors::withOpacity(_color, 0.78));
    // The box is two text lines high; a longer subtitle wraps and is cut off there.
    const QRect subtitleBox(12, 42, width() - 24, QFontMetrics(sub).height() * 2);
    p.drawText(subtitleBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, _subtitle);
}

BubbleImage::BubbleImage(Inputs inputs, QWidget *parent)
    : QWidget(parent), _in(std::move(inputs)), _resolved(_in.media), _probe(BubbleMediaRuntimeProbe::create()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    // The loader and the spinner must exist before the first refreshFace, which uses both without
    // checking them.
    _loader = new BubbleImageLoader(this);
    connect(_loader, &BubbleImageLoader::loaded, this, &BubbleImage::imageVisible);
    connect(_loader, &BubbleImageLoader::failed, this, &BubbleImage::imageFailedToLoad);
    _spinner = new BubbleSpinner(22, 2.2, kavelinThemeOf(this).scheme.primary, this);
    _spinner->hide();
    _resolved = bubbleSeedResolvedMedia(_in.message, _in.media);
    // Read before the first refreshFace, so a picture already known as drawn shows no spinner and
    // skips the fade.
    _rendered = BubbleMediaRenderMemory::wasReady(bubbleImageMediaIdentity(_in.message, _resolved));
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        update();
    });
    // resolveIfNeeded can return without touching the face, so the first face is set here.
    refreshFace();
    resolveIfNeeded(false);
}

BubbleImage::~BubbleImage() {
    ++_generation; // answers still on their way are dropped
}

// Takes new inputs for the widget. For the same message and media identity, what has been resolved
// so far feeds the new seed; otherwise the state starts over.
void BubbleImage::setInputs(Inputs inputs) {
    const bool same = inputs.message.id() == _in.message.id() && inputs.message.channel() == _in.message.channel() &&
                      bubbleImageMediaIdentity(inputs.message, inputs.media) == bubbleImageMediaIdentity(_in.message, _in.media);
    _in = std::move(inputs);
    if (same) {
        const ChatResolvedMedia seed = bubbleSeedResolvedMedia(_in.message, _in.media, _resolved);
        // Only a changed preview path makes the render flags and a running resolution stale. With
        // the same path the picture on screen stays as it is, without a reload or a second fade.
        if (bubbleMediaPreviewPath(_in.message, seed) != bubbleMediaPreviewPath(_in.message, _resolved)) {
            ++_generation;
            _rendered = BubbleMediaRenderMemory::wasReady(bubbleImageMediaIdentity(_in.message, seed));
            _imageFailed = false;
            _resolving = false;
        }
        _resolved = seed;
    } else {
        ++_generation;
        _imageFailed = false;
        _resolving = false;
        _resolved = bubbleSeedResolvedMedia(_in.message, _in.media);
        _rendered = BubbleMediaRenderMemory::wasReady(bubbleImageMediaIdentity(_in.message, _resolved));
    }
    refreshFace();
    resolveIfNeeded(false);
}

// Starts a resolution when one is due. Without force, media whose validation has ended as ready,
// failed or fallbackReady is left alone, so a failed image is not asked for again on each
// setInputs; retry passes force to get past both checks.
void BubbleImage::resolveIfNeeded(bool force) {
    if (!force) {
        if (!bubbleMediaShouldResolve(_resolved)) return;
        const auto status = _resolved.previewValidationStatus();
        if (status == ChatMediaPreviewValidationStatus::ready || status == ChatMediaPreviewValidationStatus::failed ||
            status == ChatMediaPreviewValidationStatus::fallbackReady)
            return;
    }
    // Taking a new number also retires a resolution still under way, so only the latest answer is
    // applied.
    const quint64 generation = ++_generation;
    _resolving = true;
    refreshFace();
    auto task = resolveTask(this, _in.message, _in.media, force, generation);
}

// Static, with a QPointer and its own copies of message and media, because the widget may be
// destroyed or given other inputs while the resolver is awaited.
Task<void> BubbleImage::resolveTask(QPointer<BubbleImage> self, Message message, ChatResolvedMedia media, bool force,
                                    quint64 generation) {
    const auto intent =
        force ? ChatMediaResolutionIntent::explicitUserAction : ChatMediaResolutionIntent::automaticPreview;
    std::optional<ChatResolvedMedia> answer;
    try {
        answer = co_await ChatMediaResolver::resolveMediaUrl(message, media, force, intent);
    } catch (...) {
        answer.reset();
    }
    // Nothing of the widget may be touched before this check. Code that raised the number has
    // already set _resolving for the new state, so a stale answer must not clear it.
    if (!self || self->_generation != generation) co_return;
    if (answer) {
        const QString before = bubbleMediaPreviewPath(self->_in.message, self->_resolved);
        self->_resolved = *answer;
        // When the answer points to the same preview, _rendered and _imageFailed still hold. A new
        // path needs its own verdict.
        if (bubbleMediaPreviewPath(self->_in.message, *answer) != before) {
            self->_rendered = BubbleMediaRenderMemory::wasReady(bubbleImageMediaIdentity(self->_in.message, *answer));
            self->_imageFailed = false;
        }
    } else {
        logBubbleImageResolveFailed();
    }
    if (self->_resolving) {
        self->_resolving = false;
        self->refreshFace();
    }
}

// Starts over from the media as it was given. The identity is forgotten before _resolved is reset,
// since it is computed from _resolved. Clearing _loadingPath makes refreshFace load again even
// when the path comes back unchanged.
void BubbleImage::retry() {
    BubbleMediaRenderMemory::forget(bubbleImageMediaIdentity(_in.message, _resolved));
    _rendered = false;
    _imageFailed = false;
    _image = QImage();
    _loadingPath.clear();
    _resolved = _in.media;
    resolveIfNeeded(true);
}

// Derives what is shown from the current state. Calling it repeatedly is fine: the card is built
// once per stay on the fallback face, and a path is loaded once until _loadingPath changes.
void BubbleImage::refreshFace() {
    const QString path = bubbleMediaPreviewPath(_in.message, _resolved);
    const bool hasPreview = bubbleMediaHasDisplayablePreview(_in.message, _resolved);
    const auto renderState = bubbleImageRenderStateOf(_resolved.previewValidationStatus());
    Face face = Face::placeholder;
    // The placeholder stays only while there is no preview and something is still pending: a
    // resolution running, one due, or bytes awaited. An existing preview therefore remains visible
    // during a new resolution. Past the placeholder, a failed validation, a missing preview or a
    // failed load leads to the card, and the rest shows the picture.
    if (hasPreview || (!_resolving && !bubbleMediaShouldResolve(_resolved) && !bubbleMediaAwaitsItsBytes(_resolved)))
        face = (renderState == BubbleImageRenderState::failed || !hasPreview || _imageFailed) ? Face::fallback : Face::surface;
    _face = face;

    // A surface whose picture is not drawn yet, or whose message is still uploading, keeps the
    // loading state; the face alone does not mean ready.
    BubbleMediaRuntimeState probeState = BubbleMediaRuntimeState::loading;
    QString label = QStringLiteral("Apercu image media en chargement");
    if (face == Face::fallback) {
        probeState = BubbleMediaRuntimeState::fallback;
        label = QStringLiteral("Apercu image media indisponible");
    } else if (face == Face::surface && _rendered && !_in.message.uploading()) {
        probeState = BubbleMediaRuntimeState::ready;
        label = QStringLiteral("Apercu image media pret");
    }
    setObjectName(_probe.identifier(QStringLiteral("image"), probeState));
    setAccessibleName(label);

    if (face == Face::fallback) {
        if (!_fallback) {
            // The button callbacks hold a QPointer, so a click does nothing once the widget is
            // gone.
            QPointer self = this;
            _fallback = new BubbleImageFallback(
                ChatMediaFallbacks::title(_resolved, QStringLiteral("Image")), ChatMediaFallbacks::previewSubtitle(_resolved),
                _in.foreground, [self]() { if (self) self->retry(); },
                [self]() {
                    if (!self) return;
                    auto open = openBubbleImageResolved(self->_in.message, self->_resolved);
                },
                this);
        }
        _fallback->setGeometry(squareRect());
        _fallback->show();
        _spinner->hide();
    } else {
        if (_fallback) {
            _fallback->hide();
            // Deleted later, not at once: a click on the card's own retry button leads here, and
            // that button is still emitting its signal. The next failure builds a new card with
            // the title and subtitle of that moment.
            _fallback->deleteLater();
            _fallback = nullptr;
        }
        const bool spinning = face == Face::placeholder ? renderState != BubbleImageRenderState::ready : !_rendered || _in.message.uploading();
        _spinner->setVisible(spinning);
        // 11 is half of the spinner's 22. On the placeholder it sits higher to leave room for the
        // label: in a box of 260 the centre is 129, the spinner covers 109 to 131 and the label
        // starts at 137.
        _spinner->move(squareRect().center() - QPoint(11, face == Face::placeholder ? 20 : 11));
    }
    // refreshFace also runs after each load result, so without the path comparison a loaded
    // picture would be requested again without end.
    if (face == Face::surface && path != _loadingPath) {
        _loadingPath = path;
        _image = QImage();
        const qreal dpr = devicePixelRatioF();
        // The target is in device pixels: 260 at a ratio of 2 asks for 520 by 520. The loader
        // answers through the event loop, so refreshFace is not entered again from here.
        _loader->load(path, bubbleMediaOwnLocalPaths(_in.message), QSize(maxSide, maxSide) * dpr);
    }
    update();
    emit faceChanged();
}

// The loader has delivered the picture. If _rendered was already true from the render memory, the
// fade is skipped and _fade keeps its value.
void BubbleImage::imageVisible(const QImage &image) {
    _image = image;
    if (!_rendered || _imageFailed) {
        BubbleMediaRenderMemory::rememberReady(bubbleImageMediaIdentity(_in.message, _resolved));
        _rendered = true;
        _imageFailed = false;
        // A first frame fades in; a picture drawn before under this root shows at once.
        QPointer self = this;
        // Reset before refreshFace asks for a repaint, otherwise the picture could flash at full
        // opacity before fading.
        _fade = 0;
        motion::animate(this, 200, [self](double t) {
            if (self) {
                self->_fade = t;
                self->update();
            }
        });
    }
    refreshFace();
}

void BubbleImage::imageFailedToLoad() {
    // A repeated failure changes nothing, so faceChanged is not emitted again for it.
    if (_imageFailed && !_rendered) return;
    // Forgotten, so that a bubble built later for this image does not take it as already drawn.
    BubbleMediaRenderMemory::forget(bubbleImageMediaIdentity(_in.message, _resolved));
    _rendered = false;
    _imageFailed = true;
    refreshFace();
}

// The square that painting, the card and the spinner share, held to the top left corner. A widget
// of 300 by 200 gives a side of 200, and one of 400 by 400 gives 260.
QRect BubbleImage::squareRect() const {
    const int side = std::min({width(), height(), maxSide});
    return QRect(0, 0, side, side);
}

QSize BubbleImage::sizeHint() const {
    return {maxSide, maxSide};
}

void BubbleImage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_fallback) _fallback->setGeometry(squareRect());
    _spinner->move(squareRect().center() - QPoint(11, _face == Face::placeholder ? 20 : 11));
}

void BubbleImage::paintEvent(QPaintEvent *) {
    // The fallback card is a child widget and paints itself.
    if (_face == Face::fallback) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box = squareRect();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(box), bubbleImageRadius, bubbleImageRadius);
    p.setClipPath(clip);
    const KavelinTheme theme = kavelinThemeOf(this);
    // The soft gradient of the placeholder, also under a picture that is still loading.
    QLinearGradient soft(box.topLeft(), box.bottomRight());
    soft.setColorAt(0, colors::withOpacity(theme.scheme.primary, 0.16));
    soft.setColorAt(1, colors::withOpacity(theme.scheme.surfaceContainerHighest, 0.5));
    p.fillRect(box, soft);
    if (_face == Face::surface && !_image.isNull()) {
        const auto paintCover = [this](QPainter &into, const QRectF &at) {
            // Fills the square and lets the clip cut the overhang: a 400 by 200 picture in a box
            // of 260 becomes 520 by 260, with 130 lost on the left and on the right.
            const QSizeF cover = QSizeF(_image.size()).scaled(at.size(), Qt::KeepAspectRatioByExpanding);
            into.drawImage(QRectF(at.center() - QPointF(cover.width() / 2, cover.height() / 2), cover), _image);
        };
        p.setOpacity(_rendered ? _fade : 0.0);
        // Masked: under the privacy mode's shield, as every shielded medium is.
        if (_masked) paintTutorialMediaShielded(p, QRectF(box), paintCover);
        else paintCover(p, QRectF(box));
        // Back to full opacity, or the upload veil below would fade along with the picture.
        p.setOpacity(1);
    }
    if (_face == Face::placeholder) {
        // Media still waiting for its bytes reads as resolving, whatever its validation status
        // says.
        const auto state = bubbleMediaAwaitsItsBytes(_resolved) ? BubbleImageRenderState::resolving
                                                                : bubbleImageRenderStateOf(_resolved.previewValidationStatus());
        if (state != BubbleImageRenderState::ready) {
            p.fillRect(box, colors::withOpacity(theme.scheme.onSurface, 0.04));
            QFont f = font();
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(colors::withOpacity(_in.foreground.isValid() ? _in.foreground : theme.scheme.onSurface, 0.8));
            p.drawText(QRect(box.left() + 8, box.center().y() + 8, box.width() - 16, 40), Qt::AlignHCenter | Qt::AlignTop,
                       bubbleImagePlaceholderLabel(state));
        }
    }
    if (_in.message.uploading()) p.fillRect(box, QColor(0, 0, 0, 110)); // the upload veil
}

void BubbleImage::mouseReleaseEvent(QMouseEvent *event) {
    // Other buttons and other faces go to the base class, which ignores the event and lets a
    // parent widget have it.
    if (event->button() != Qt::LeftButton || _face != Face::surface) return QWidget::mouseReleaseEvent(event);
    // While the privacy mode masks, the shielded picture opens nothing.
    if (_masked || !_in.onOpenViewer) return;
    // The viewer gets the media as resolved so far, not the one in the inputs.
    _in.onOpenViewer(_in.transitionKey, _resolved);
}

void BubbleImage::contextMenuEvent(QContextMenuEvent *event) {
    if (_in.onContextMenu) _in.onContextMenu(event->globalPos());
    // Accepted even without a handler, so no parent opens a menu of its own over the picture.
    event->accept();
}

// Arguments are taken by value because they must outlive the await. While tutorial masking is
// active it ends silently, without a notice.
Task<void> openBubbleImageResolved(Message message, ChatResolvedMedia media, QPointer<QWidget> context) {
    if (tutorialMaskingActive()) co_return;
    const bool hadContext = !context.isNull();
    std::optional<ChatResolvedMedia> answer;
    try {
        answer = co_await ChatMediaResolver::resolveMediaUrl(message, media, true,
                                                             ChatMediaResolutionIntent::explicitUserAction);
    } catch (...) {
        answer.reset();
    }
    // The link opens only when the new answer is validated as ready and the link check accepts its
    // address; a missing answer, another status or a refused link all lead to the same notice.
    const bool opened = answer && answer->previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
                        openSafeBubbleMediaLink(answer->resolvedUrl());
    // context is tested again here because its widget may have been destroyed during the await.
    if (!opened && hadContext && context) showChatAccessibleNotice(context, kBubbleOpenFailedNotice);
}

} // namespace kavelin::message
