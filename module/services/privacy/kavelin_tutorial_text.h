#pragma once

#include "text_rules/masking_rules.h"

#include <QTextLayout>
#include <QWidget>
#include <optional>

namespace kavelin::privacy {

using namespace kavelin::utils;

class KavelinPrivacyMaskingController;

// A paragraph that is laid out with its real text and, when masked, paints each masked
// character as one asterisk centred in that character's box: switching the mode never moves
// anything. Screen readers get the masked text.
class KavelinTutorialRichText : public QWidget {
    Q_OBJECT
public:
    explicit KavelinTutorialRichText(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setFormats(const QList<QTextLayout::FormatRange> &formats); // spans of the rich text
    void setMaskedText(std::optional<QString> masked);                 // must keep the UTF-16 offsets
    void setFirstVisualLineOnly(bool on);
    void setMaxLines(int lines);                                       // 0: unlimited
    void setWordWrap(bool wrap);
    void setAlignment(Qt::Alignment alignment);
    void setTextColor(std::optional<QColor> color);

    // What is painted in place of the real text (the visual mask in first-line mode).
    QString safeText() const;
    bool isMasked() const { return _masked; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wrap; }
    int heightForWidth(int width) const override;

protected:
    void setMasked(bool masked);
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TutorialLayoutView;
    int layoutText(QTextLayout &layout, int width) const;
    void relayout();
    QList<QRectF> boxes(int start, int end) const;
    void updateAccessibleText();

    QString _text;
    QList<QTextLayout::FormatRange> _formats;
    std::optional<QString> _maskOverride;
    bool _firstLineOnly = false;
    int _maxLines = 0;
    bool _wrap = true;
    bool _elided = false;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignTop;
    std::optional<QColor> _color;
    bool _masked = true;
    QTextLayout _layout;
    QSizeF _laidOutSize;
    mutable std::optional<KavelinTutorialVisualMask> _visualMask;
};

// A plain text for anything that may hold personal data: clear while the mode is off, masked
// in place while it is on.
class KavelinTutorialText final : public KavelinTutorialRichText {
    Q_OBJECT
public:
    explicit KavelinTutorialText(const QString &text = {}, QWidget *parent = nullptr,
                                 KavelinPrivacyMaskingController *controller = nullptr);
};

} // namespace kavelin::privacy
