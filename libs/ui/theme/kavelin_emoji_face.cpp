/*
 * Turns country codes into flag sequences and finds out whether the colour emoji font draws a
 * sequence as one glyph, by laying it out in that font and caching the answer.
 */
#include "theme/kavelin_emoji_face.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>

namespace kavelin::theme::emoji_face {

namespace {

const QString &faceName() {
    static const QString name = QStringLiteral("Noto Color Emoji");
    return name;
}

} // namespace

QString flagSequence(const QString &isoCode) {
    const QString code = isoCode.trimmed().toUpper();
    if (code.size() != 2) return {};
    QString sequence;
    for (const QChar c : code) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return {};
        // The indicators run in alphabet order from U+1F1E6 for A, so "CM" gives U+1F1E8 and
        // U+1F1F2.
        const char32_t indicator = 0x1F1E6 + char32_t(c.unicode() - 'A');
        sequence += QString::fromUcs4(&indicator, 1);
    }
    return sequence;
}

QFont font(int pixelSize) {
    QFont face;
    face.setFamilies({faceName()});
    face.setPixelSize(std::max(1, pixelSize));
    return face;
}

bool drawsAsOne(const QString &sequence) {
    if (sequence.isEmpty() || !qGuiApp) return false;
    // Answers last as long as the process and are read without a lock, so calls belong on one
    // thread.
    static QHash<QString, bool> known;
    const auto found = known.constFind(sequence);
    if (found != known.cend()) return *found;
    bool one = false;
    if (QFontDatabase::hasFamily(faceName())) {
        QTextLayout layout(sequence, font(20));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1000);
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Glyph 0 means the font lacks the character, and another family name means that a
        // fallback font stepped in.
        one = runs.size() == 1 && runs.first().glyphIndexes().size() == 1 &&
              runs.first().rawFont().familyName() == faceName() && runs.first().glyphIndexes().first() != 0;
    }
    known.insert(sequence, one);
    return one;
}

} // namespace kavelin::theme::emoji_face
