/*
 * Rethrows the held exception, which must not be null, so that the catch clauses can tell its
 * type.
 */
#include "errors/exception_text.h"

namespace kavelin::core {

QString exceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace kavelin::core
