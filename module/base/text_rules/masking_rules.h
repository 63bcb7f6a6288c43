#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace kavelin::utils {

// Text rules of the privacy mode. Every rule keeps the UTF-16 length of what it masks and every
// unmasked unit at its offset, so a masked text can be laid over the real one position by position.
// A null QString stands for "none".

QString tutorialMaskWords(const QString &text);
QString tutorialMaskPhone(const QString &text);

QString maskSensitiveNumber(const QString &value, bool mode, const QString &fallback = QString());
QString maskSensitiveFreeText(const QString &value, bool mode);
QString maskSensitiveSenderCode(const QString &value, bool mode);
QString maskSensitiveAgentName(const QString &value, bool mode);

// What the first-visible-line rule needs to know of a laid-out paragraph; the masked text
// elements adapt their text layout to it.
class MaskParagraphLayout {
public:
    virtual ~MaskParagraphLayout() = default;
    // Empty until the paragraph has been laid out.
    virtual QSizeF size() const = 0;
    // Boxes of the UTF-16 range [start, end), each as tall as its whole line.
    virtual QList<QRectF> boxesForRange(int start, int end) const = 0;
    // Limited to one line, overflowed it, and ends in an ellipsis.
    virtual bool isEllipsisedSingleLine() const = 0;
    virtual bool isRightToLeft() const = 0;
};

struct KavelinTutorialVisualMask {
    QString masked;  // everything masked but the readable front of the first line and whitespace
    QString visible; // the front of `masked` up to the last character with a box inside the paragraph
    bool operator==(const KavelinTutorialVisualMask &) const = default;
};

KavelinTutorialVisualMask tutorialMaskFirstVisibleLine(const MaskParagraphLayout &paragraph, const QString &text);

} // namespace kavelin::utils
