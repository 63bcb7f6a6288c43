/*
 * Evaluates a typed amount such as "75 800 × 2" by recursive descent. The entry function strips
 * blanks and one leading "=", then the parser moves a single cursor through sums, products,
 * operands and numbers, each level calling the one below, so products bind tighter than sums. A
 * parenthesis leads back to the top level. Reading errors travel as a private exception, which the
 * entry function turns into an empty result.
 */
#include "offers/ombrevo_arithmetic.h"

#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

namespace kavelin::ombrevo {

namespace ombrevo_arithmetic_detail {

constexpr qsizetype kMaxLength = 256;
// operand() takes one level for each nested sign or parenthesis and 32 levels pass: a number
// inside 31 parentheses is read, inside 32 it is refused.
constexpr int kMaxDepth = 33;

// A reading error; its text stays inside the parser.
struct ReadingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Value = OmbrevoArithmeticValue;

class ArithmeticParser {
public:
    explicit ArithmeticParser(QString text) : _text(std::move(text)) {}

    std::optional<Value> run() {
        const Value value = expression();
        // Text left after the expression voids the whole input, as in "12)". The finite test
        // catches a sum or product that overflowed.
        if (_pos != _text.size() || !std::isfinite(value.value)) return std::nullopt;
        return value;
    }

private:
    bool at(std::initializer_list<char16_t> signs) const {
        if (_pos >= _text.size()) return false;
        const char16_t c = _text.at(_pos).unicode();
        for (char16_t sign : signs)
            if (c == sign) return true;
        return false;
    }

    Value expression() {
        Value left = product();
        while (at({u'+', u'-', u'\u2212'})) {
            const bool add = _text.at(_pos) == QLatin1Char('+');
            ++_pos;
            const Value right = product();
            left = {add ? left.value + right.value : left.value - right.value, left.real || right.real};
        }
        return left;
    }

    Value product() {
        Value left = operand();
        while (at({u'*', u'\u00d7', u'x', u'X', u'/', u'\u00f7'})) {
            const char16_t sign = _text.at(_pos).unicode();
            ++_pos;
            const Value right = operand();
            if (sign == u'/' || sign == u'\u00f7') {
                if (right.value == 0) throw ReadingError("Division par zéro");
                // A quotient counts as real even when it comes out whole: 120000/3 gives 40000
                // with `real` set.
                left = {left.value / right.value, true};
            } else {
                left = {left.value * right.value, left.real || right.real};
            }
        }
        return left;
    }

    Value operand() {
        if (_depth + 1 >= kMaxDepth) throw ReadingError("Calcul trop complexe");
        ++_depth;
        // Gives the level back on each way out, exceptions included.
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave{_depth};
        if (at({u'+', u'-', u'\u2212'})) {
            const bool keep = _text.at(_pos) == QLatin1Char('+');
            ++_pos;
            // The sign applies to a whole operand, so "--5" gives 5 and "2*-3" gives -6.
            const Value inner = operand();
            return keep ? inner : Value{-inner.value, inner.real};
        }
        if (at({u'('})) {
            ++_pos;
            const Value inner = expression();
            if (!at({u')'})) throw ReadingError("Parenthèse manquante");
            ++_pos;
            return inner;
        }
        return number();
    }

    Value number() {
        static const QRegularExpression thousands(QStringLiteral("^[1-9]\\d{0,2}(,\\d{3})+(\\.\\d+)?$"));
        static const QRegularExpression plain(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
        const qsizetype start = _pos;
        while (_pos < _text.size()) {
            const char16_t c = _text.at(_pos).unicode();
            if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u',')) break;
            ++_pos;
        }
        QString run = _text.mid(start, _pos - start);
        // A comma groups thousands only when the whole run has that shape; otherwise it is a
        // decimal mark. "1,234.50" gives 1234.5, "12,5" gives 12.5 and "0,500" gives 0.5, since a
        // group cannot start with 0. "1,2,3" becomes "1.2.3", which the plain pattern refuses.
        if (run.contains(QLatin1Char(','))) {
            if (thousands.match(run).hasMatch()) run.remove(QLatin1Char(','));
            else run.replace(QLatin1Char(','), QLatin1Char('.'));
        }
        if (!plain.match(run).hasMatch()) throw ReadingError("Nombre attendu");
        bool ok = false;
        const bool real = run.contains(QLatin1Char('.'));
        const double value = run.toDouble(&ok);
        if (!ok || !std::isfinite(value)) throw ReadingError("Nombre invalide");
        return {value, real};
    }

    QString _text;
    qsizetype _pos = 0;
    int _depth = 0;
};

} // namespace ombrevo_arithmetic_detail

std::optional<OmbrevoArithmeticValue> parseOmbrevoArithmetic(const QString &text) {
    namespace d = ombrevo_arithmetic_detail;
    if (text.size() > d::kMaxLength) return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("[\\s\\x{00a0}\\x{202f}]"));
    QString prepared = text;
    prepared.remove(blanks);
    if (prepared.startsWith(QLatin1Char('='))) prepared.remove(0, 1);
    if (prepared.isEmpty()) return std::nullopt;
    try {
        return d::ArithmeticParser(prepared).run();
    } catch (const d::ReadingError &) {
        return std::nullopt;
    }
}

} // namespace kavelin::ombrevo
