#pragma once

#include <QRegularExpression>
#include <QString>

namespace kavelin::message {

// A pattern written in ECMAScript's dialect as QRegularExpression (PCRE2) runs it: \d, \w, \b
// and \W stay ASCII, while \s (and \S) match every white space ECMAScript counts, no-break and
// other Unicode blanks included. Compile once and keep the result.
QRegularExpression kavelinEcmaPattern(const QString &pattern, bool caseInsensitive = false);

} // namespace kavelin::message
