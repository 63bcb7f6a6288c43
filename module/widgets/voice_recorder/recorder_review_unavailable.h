#pragma once

#include "theme/kavelin_theme.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace kavelin::message {

// The review player's place when the note has no file to play: the volume-off icon (22), a gap
// of 8 and the text, in the recorder's foreground colour; the small label style inline, the
// medium one in the sheet.
inline const QString kRecorderReviewUnavailableText = QStringLiteral("Pre-ecoute indisponible");

double recorderReviewUnavailableWidth(const theme::KavelinTheme &theme, bool compact);
// Drawn at the left of `area`, centred on its height, cut at its right.
void paintRecorderReviewUnavailable(QPainter &p, const QRectF &area, const QColor &color, const theme::KavelinTheme &theme,
                                    bool compact);

} // namespace kavelin::message
