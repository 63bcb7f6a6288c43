/*
 * Shows a file attachment as one child card that is replaced whenever its inputs or its resolved
 * link change. New inputs go to the resolution, which may start a lookup, and the card is then
 * rebuilt; a later answer rebuilds it again. The rebuild derives the state from the resolution
 * alone, picks the loading, ready or fallback card, and updates the name and label of the outer
 * widget. The card sits in no layout, so this widget sizes it by hand and takes its own height
 * from it.
 */
#include "bubbles/bubble_file.h"

#include "chat_media/chat_media_fallbacks.h"
#include "bubbles/bubble_attachment_download_button.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_media_safe_link.h"
#include "bubbles/bubble_spinner.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

namespace {

// The circular document icon of the ready card.
class BubbleFileIcon final : public QWidget {
public:
    explicit BubbleFileIcon(QColor color) : _color(color) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(_color, 0.14));
        p.drawEllipse(QRectF(rect()));
        // The 22-pixel glyph is centred in the 40-pixel disc (9 + 22 + 9).
        paintBubbleMediaIcon(p, QRectF(9, 9, 22, 22), BubbleMediaIcon::document, _color);
    }

private:
    QColor _color;
};

QLabel *bubbleFileLabel(const QString &text, QColor color, int pixels, bool bold) {
    auto *label = new QLabel(text);
    QFont f = label->font();
    f.setPixelSize(pixels);
    if (bold) f.setWeight(QFont::Bold);
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // An explicit minimum replaces the label's own, which is the width of its whole text, so a
    // narrow row can shrink it.
    label->setMinimumWidth(40);
    return label;
}

} // namespace

BubbleFile::BubbleFile(Message message, ChatResolvedMedia media, bool outgoing, QWidget *parent)
    : QWidget(parent), _message(std::move(message)), _media(std::move(media)), _outgoing(outgoing),
      _probe(BubbleMediaRuntimeProbe::create()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Passes the members back in as copies so that the first lookup and the first card follow the
    // same path as later changes.
    setInputs(_message, _media, _outgoing);
}

void BubbleFile::setInputs(Message message, ChatResolvedMedia media, bool outgoing) {
    _message = std::move(message);
    _media = std::move(media);
    _outgoing = outgoing;
    // The answer can arrive long after this call returns, so the callback holds the widget through
    // a guarded pointer.
    QPointer self = this;
    _resolution.startIfChanged(this, _message, _media, {}, [self]() {
        if (self) self->rebuild();
    });
    // Runs even when no lookup started, since the side, and with it the colours, may have changed.
    // After a new start it shows the loading card, or the final one if the answer came at once.
    rebuild();
}

// Can be called at any time: it reads the current members and replaces the whole card instead of
// editing it.
void BubbleFile::rebuild() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const BubbleDocumentColors c = bubbleDocumentColors(theme, _outgoing);
    State state = State::resolving;
    if (_resolution.isDone()) {
        const std::optional<ChatResolvedMedia> &result = _resolution.result();
        // Ready needs both a validated preview and an address the link parser accepts; a ready
        // result with a refused address falls back.
        const bool ready = result && result->previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
                           parseSafeBubbleMediaExternalUrl(result->resolvedUrl().trimmed());
        state = ready ? State::ready : State::fallback;
    }
    _state = state;
    if (_content) {
        // Deletion waits for the event loop, so the old card is hidden now to keep it from showing
        // beside the new one.
        _content->hide();
        _content->deleteLater();
    }
    // Until an answer exists, or when it came back empty, the unresolved input supplies the name
    // and texts.
    const ChatResolvedMedia shown = _resolution.result().value_or(_media);
    if (state == State::resolving) {
        auto *card = new BubbleDocumentCard(c.loadingFill, QColor(), this);
        card->setFixedHeight(72);
        auto *layout = new QHBoxLayout(card);
        layout->addStretch();
        layout->addWidget(new BubbleSpinner(18, 2, colors::withOpacity(c.foreground, 0.72)));
        layout->addStretch();
        _content = card;
        // The identifier and label go on this widget, not on the card, so they stay in one place
        // when the card is replaced.
        setObjectName(_probe.identifier(QStringLiteral("file"), BubbleMediaRuntimeState::loading));
        setAccessibleName(QStringLiteral("Fichier media en chargement"));
    } else if (state == State::ready) {
        auto *card = new BubbleDocumentCard(c.cardFill, c.cardBorder, this);
        card->setObjectName(QStringLiteral("kavelin.media.file_card"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 6, 10);
        row->setSpacing(10);
        row->addWidget(new BubbleFileIcon(c.foreground));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = bubbleFileLabel(QString(), c.foreground, 14, true);
        // The text is set after the font, so the 180-pixel limit is measured in the bold 14-pixel
        // face. The tooltip keeps the full name.
        name->setText(name->fontMetrics().elidedText(shown.fileName(), Qt::ElideRight, 180));
        name->setToolTip(shown.fileName());
        texts->addWidget(name);
        texts->addWidget(bubbleFileLabel(bubbleFileKindLabel(shown.fileName(), shown.mimeType()) +
                                             QStringLiteral(" - Touchez pour ouvrir"),
                                         colors::withOpacity(c.foreground, 0.78), 12, false));
        row->addLayout(texts, 1);
        row->addWidget(new BubbleAttachmentDownloadButton(_message, shown, c.foreground));
        // The button keeps its own copy of the link, independent of a later change to the
        // resolution.
        const QString link = shown.resolvedUrl();
        row->addWidget(new BubbleDocumentOpenButton(QStringLiteral("Ouvrir le fichier"), c.foreground,
                                                    [link]() { openSafeBubbleMediaLink(link); }));
        _content = card;
        setObjectName(_probe.identifier(QStringLiteral("file"), BubbleMediaRuntimeState::ready));
        setAccessibleName(QStringLiteral("Fichier media pret"));
    } else {
        // The copies hold the original input, not the failed answer, so the button starts a fresh
        // resolution from the same medium.
        const Message message = _message;
        const ChatResolvedMedia input = _media;
        _content = new BubbleMediaFallbackCard(
            ChatMediaFallbacks::title(shown), ChatMediaFallbacks::previewSubtitle(shown), BubbleMediaIcon::document,
            c.foreground, [message, input]() { auto open = openBubbleDocument(message, input); },
            QStringLiteral("Ouvrir"), this);
        setObjectName(_probe.identifier(QStringLiteral("file"), BubbleMediaRuntimeState::fallback));
        setAccessibleName(QStringLiteral("Fichier media en repli stable"));
    }
    _content->setGeometry(rect());
    _content->show();
    // The cards differ in height, so the parent layout has to ask again.
    updateGeometry();
}

QSize BubbleFile::sizeHint() const {
    return {300, heightForWidth(300)};
}

int BubbleFile::heightForWidth(int width) const {
    // 72 is also the height of the loading card.
    if (!_content) return 72;
    if (_content->hasHeightForWidth()) return _content->heightForWidth(width);
    // A fixed height shows up in the minimum, not in the layout's hint, so the larger of the two
    // keeps the loading card at 72.
    return std::max(_content->sizeHint().height(), _content->minimumHeight());
}

void BubbleFile::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (_content) _content->setGeometry(rect());
}

} // namespace kavelin::message
