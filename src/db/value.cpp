/*
 * Builds a field value of one of four kinds, Null among them, and converts it to text or to a
 * number on request. Each conversion tests the held type in turn; Null matches none and falls
 * through to the last return.
 */
#include "db/value.h"

#include "core/number_text.h"

namespace blend::db {

Value Value::integer(std::int64_t v) {
    Value r;
    r.v_ = v;
    return r;
}

Value Value::real(double v) {
    Value r;
    r.v_ = v;
    return r;
}

Value Value::text(const QString& v) {
    Value r;
    r.v_ = v;
    return r;
}

bool Value::isNull() const {
    return std::holds_alternative<std::monostate>(v_);
}
bool Value::isText() const {
    return std::holds_alternative<QString>(v_);
}
bool Value::isInteger() const {
    return std::holds_alternative<std::int64_t>(v_);
}
bool Value::isReal() const {
    return std::holds_alternative<double>(v_);
}

QString Value::toText() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v_))
        return core::numberToText(*d);
    if (const auto* s = std::get_if<QString>(&v_))
        return *s;
    return {};
}

double Value::toNumber() const {
    // Integers beyond 2^53 in size may be rounded here, as a double has 53 significant bits.
    if (const auto* i = std::get_if<std::int64_t>(&v_))
        return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v_))
        return *d;
    if (const auto* s = std::get_if<QString>(&v_))
        return core::leadingNumber(*s);
    return 0;
}

}  // namespace blend::db
