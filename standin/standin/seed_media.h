#pragma once

#include <QByteArray>
#include <QString>

// Small real media files for the seeded workspace, made in code: PNG pictures, an Ogg Opus voice
// note and a one-page PDF. Each is a valid file of its format that viewers and players open.
namespace standin::seed_media {

// A `width` × `height` RGB picture: a two-colour gradient with a disc, from `variant`.
QByteArray png(int width, int height, int variant);
// A camera-size photo (4032 × 3024, the 12-megapixel frame of a phone's camera) as a baseline
// JPEG from `variant`: bands of light with a disc. Encoded once per process and variant (every
// seeded server stores the same bytes); empty when FFmpeg has no JPEG encoder.
QByteArray cameraJpeg(int variant);
inline constexpr int cameraWidth = 4032;
inline constexpr int cameraHeight = 3024;
// A PNG of `width` × `height` 8-bit RGB pixels, rows top first (empty when the size is wrong).
QByteArray pngOfRgb(int width, int height, const QByteArray &rgb);
// A PNG of rows that each begin with their filter byte (0: none).
QByteArray pngOfRows(int width, int height, const QByteArray &raw);
// An Ogg Opus stream of `durationMs` of silence (mono, 48 kHz, 20 ms frames).
QByteArray oggOpusVoiceNote(int durationMs);
// A one-page PDF with a title and a few lines of text (ASCII; other characters become '?').
QByteArray pdf(const QString &title, const QStringList &lines);

} // namespace standin::seed_media
