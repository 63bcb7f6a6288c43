/*
 * Shows a PDF attachment in a bubble as one of three contents: a loading card, a preview card with
 * a footer, or a fallback card with a download button. BubblePdf::setInputs stores the inputs and
 * starts the media resolution; rebuild derives the state from that resolution and replaces the
 * whole content widget, once immediately and again when the resolution reports back. In the
 * preview state, PdfInlinePreview reports its URL on a later turn of the event loop, which moves
 * the widget from loading to ready. The inline preview paints a tile with an icon and a label, not
 * the pages of the document.
 */
#include "bubbles/bubble_pdf.h"

#include "chat_media/chat_media_fallbacks.h"
#include "bubbles/bubble_attachment_download_button.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_media_safe_link.h"
#include "bubbles/bubble_spinner.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

PdfInlinePreview::PdfInlinePreview(const QString &url, int height, int radius,
                                   std::function<void(const QString &)> onLoaded, QWidget *parent)
    : QWidget(parent), _url(url), _radius(radius), _onLoaded(std::move(onLoaded)) {
    setObjectName(QStringLiteral("kavelin.media.pdf_preview"));
    setFixedHeight(height);
    scheduleLoaded();
}

// Setting the same URL again does nothing, so it causes no second loaded report.
void PdfInlinePreview::setUrl(const QString &url) {
    if (url == _url) return;
    _url = url;
    scheduleLoaded();
}

// The report is queued so that the callback never runs inside the constructor or setUrl, while the
// owner is still building its content. The URL is captured and compared on arrival: if it changes
// from A to B before the event loop runs, the report for A is dropped and only B is reported.
void PdfInlinePreview::scheduleLoaded() {
    QPointer self = this;
    const QString url = _url;
    QMetaObject::invokeMethod(this, [self, url]() {
        if (self && self->_onLoaded && self->_url == url) self->_onLoaded(url);
    }, Qt::QueuedConnection);
}

void PdfInlinePreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainterPath path;
    const QRectF r = QRectF(rect());
    // Only the top corners are rounded; the bottom edge stays straight because the footer
    // continues the card directly below it.
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + _radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + _radius, r.top()));
    path.lineTo(r.right() - _radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + _radius));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    p.fillPath(path, colors::withOpacity(theme.scheme.surfaceContainerHighest, 0.35));
    // Icon and label are centred roughly as a group: in a 260 px high preview the centre is at
    // 130, the icon spans 96 to 136 and the label box 144 to 168.
    const QRectF icon(r.center().x() - 20, r.center().y() - 34, 40, 40);
    paintBubbleMediaIcon(p, icon, BubbleMediaIcon::pdf, theme.scheme.primary);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRectF(r.left(), icon.bottom() + 8, r.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Apercu PDF"));
}

BubblePdfAttachmentFooter::BubblePdfAttachmentFooter(const Message &message, const ChatResolvedMedia &media,
                                                     QColor color, std::function<void()> onOpen, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.media.pdf_footer"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(10);
    struct PdfIcon final : QWidget {
        QColor color;
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            paintBubbleMediaIcon(p, QRectF(rect()), BubbleMediaIcon::pdf, color);
        }
    };
    auto *pdfIcon = new PdfIcon;
    pdfIcon->color = color;
    pdfIcon->setFixedSize(28, 28);
    row->addWidget(pdfIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QLabel;
    QFont nameFont = name->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    // The name is cut to 200 px, measured in the bold font it is drawn with; the tooltip keeps it
    // whole.
    name->setText(QFontMetrics(nameFont).elidedText(media.fileName(), Qt::ElideRight, 200));
    name->setToolTip(media.fileName());
    auto *kind = new QLabel(QStringLiteral("PDF"));
    QFont kindFont = kind->font();
    kindFont.setPixelSize(11);
    kind->setFont(kindFont);
    for (auto *label : {name, kind}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    row->addWidget(new BubbleAttachmentDownloadButton(message, media, color));
    _open = new BubbleDocumentOpenButton(QStringLiteral("Ouvrir le PDF"), color, std::move(onOpen));
    row->addWidget(_open);
}

BubblePdf::BubblePdf(Message message, ChatResolvedMedia media, bool outgoing, QWidget *parent)
    : QWidget(parent), _message(std::move(message)), _media(std::move(media)), _outgoing(outgoing),
      _probe(BubbleMediaRuntimeProbe::create()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The members are passed by value, so setInputs moves from copies and not from the fields it
    // is assigning.
    setInputs(_message, _media, _outgoing);
}

// Takes 52 % of the window height, kept between 260 and 520: a window of 810 gives 421, one of 400
// would give 208 and is raised to 260, one of 1200 would give 624 and is cut to 520.
int BubblePdf::previewHeightFor(int windowHeight) {
    return std::clamp(int(windowHeight * 0.52), 260, 520);
}

int BubblePdf::previewHeight() const {
    // window() is the top-level ancestor, or this widget itself while it has no parent.
    return previewHeightFor(window()->height());
}

int BubblePdf::footerHeight() const {
    // Room for two text lines at the user's text scale plus 40 px. Unscaled that is 68, so the
    // minimum of 72 applies; if 14 scales to 21, the footer grows to 82.
    return std::max(72, int(2 * TextScale::instance().scaled(14) + 40));
}

void BubblePdf::setInputs(Message message, ChatResolvedMedia media, bool outgoing) {
    _message = std::move(message);
    _media = std::move(media);
    _outgoing = outgoing;
    // The callbacks below may run after this widget is gone, so they go through a guarded pointer.
    QPointer self = this;
    const auto reset = [self]() {
        if (!self) return;
        // Forgetting the old preview makes the next one start as loading, even if it resolves to
        // the same link.
        self->_previewUrl.clear();
        self->_previewLoaded = false;
    };
    _resolution.startIfChanged(this, _message, _media, reset, [self]() {
        if (self) self->rebuild();
    });
    // Rebuilding here as well covers a change of direction alone, which alters the colours, and
    // puts up the loading card while the resolution is pending.
    rebuild();
}

void BubblePdf::previewReported(const QString &url) {
    // Drops reports for another link, repeated reports, and those arriving after the preview state
    // was left. A replaced preview awaiting deletion can still send one.
    if (url != _previewUrl || _previewLoaded || _state != State::preview) return;
    _previewLoaded = true;
    updateProbe();
}

// The object name changes with the state, so a lookup by name must use the identifier of the
// expected state. Call this after _state or _previewLoaded changes.
void BubblePdf::updateProbe() {
    switch (_state) {
    case State::resolving:
        setObjectName(_probe.identifier(QStringLiteral("pdf"), BubbleMediaRuntimeState::loading));
        setAccessibleName(QStringLiteral("PDF media en chargement"));
        break;
    case State::preview:
        setObjectName(_probe.identifier(QStringLiteral("pdf"), _previewLoaded ? BubbleMediaRuntimeState::ready
                                                                               : BubbleMediaRuntimeState::loading));
        setAccessibleName(_previewLoaded ? QStringLiteral("PDF media pret") : QStringLiteral("PDF media en chargement"));
        break;
    case State::fallback:
        setObjectName(_probe.identifier(QStringLiteral("pdf"), BubbleMediaRuntimeState::fallback));
        setAccessibleName(QStringLiteral("PDF media en repli stable"));
        break;
    }
}

void BubblePdf::rebuild() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const BubbleDocumentColors c = bubbleDocumentColors(theme, _outgoing);
    const QString link = _resolution.result() ? _resolution.result()->resolvedUrl().trimmed() : QString();
    State state = State::resolving;
    if (_resolution.isDone()) {
        const std::optional<ChatResolvedMedia> &result = _resolution.result();
        // A preview needs a finished resolution, a result validated as ready and a link accepted
        // for previews; if one is lacking, a finished resolution ends in the fallback, also when
        // it has no result.
        const bool ready = result && result->previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
                           isSafeBubblePdfPreviewUrl(link);
        state = ready ? State::preview : State::fallback;
    }
    // For an unchanged link the loaded flag survives, so a rebuild that only changes colours does
    // not fall back from ready to loading.
    if (state == State::preview && link != _previewUrl) {
        _previewUrl = link;
        _previewLoaded = false;
    }
    _state = state;
    if (_content) {
        // Gone from the screen at once: a deferred delete alone left the old card drawn behind.
        _content->hide();
        _content->deleteLater();
    }
    // Until a result exists, titles and file names come from the media as it was passed in.
    const ChatResolvedMedia shown = _resolution.result().value_or(_media);
    const Message message = _message;
    const ChatResolvedMedia input = _media;
    // Captures copies instead of this widget, so the action does not depend on the widget's
    // lifetime. It opens from the original input, not from the resolved media.
    const auto openAgain = [message, input]() { auto open = openBubbleDocument(message, input); };
    if (state == State::resolving) {
        auto *card = new BubbleDocumentCard(c.loadingFill, QColor(), this);
        auto *layout = new QVBoxLayout(card);
        layout->addStretch();
        layout->addWidget(new BubbleSpinner(22, 2.2, colors::withOpacity(c.foreground, 0.72)), 0, Qt::AlignHCenter);
        layout->addStretch();
        _content = card;
    } else if (state == State::preview) {
        auto *card = new BubbleDocumentCard(c.cardFill, c.cardBorder, this);
        card->setObjectName(QStringLiteral("kavelin.media.pdf_card"));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QPointer self = this;
        layout->addWidget(new PdfInlinePreview(_previewUrl, previewHeight(), 16, [self](const QString &url) {
            if (self) self->previewReported(url);
        }));
        // An inline data link can be previewed but not opened.
        const bool openable = parseSafeBubbleMediaExternalUrl(link).has_value();
        // The resolved media is shown, but a link that the external URL check refuses gets an
        // empty function in place of the open action.
        auto *footer = new BubblePdfAttachmentFooter(_message, shown, c.foreground,
                                                     openable ? std::function<void()>(openAgain) : std::function<void()>());
        // sizeHint adds the same two heights, preview and footer, so the card fits without a gap.
        footer->setFixedHeight(footerHeight());
        layout->addWidget(footer);
        _content = card;
    } else {
        auto *column = new QWidget(this);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        // The open action is passed on here without a link check, so a document that cannot be
        // previewed still offers it.
        layout->addWidget(new BubbleMediaFallbackCard(ChatMediaFallbacks::title(shown, QStringLiteral("PDF")),
                                                      ChatMediaFallbacks::previewSubtitle(shown), BubbleMediaIcon::pdf,
                                                      c.foreground, openAgain, QStringLiteral("Ouvrir")));
        layout->addWidget(new BubbleAttachmentDownloadButton(_message, shown), 0, Qt::AlignRight);
        layout->addStretch();
        _content = column;
    }
    updateProbe();
    // The content sits in no layout of this widget, so its geometry is set by hand here and on
    // each resize. The explicit show is needed because a child added to a visible parent starts
    // hidden.
    _content->setGeometry(rect());
    _content->show();
    updateGeometry();
}

QSize BubblePdf::sizeHint() const {
    // The height does not depend on the state, so the bubble does not jump when loading gives way
    // to the preview or the fallback.
    return {320, previewHeight() + footerHeight()};
}

void BubblePdf::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_content) _content->setGeometry(rect());
}

} // namespace kavelin::message
