#pragma once

#include <QString>
#include <cstdint>
#include <variant>

namespace blend::db {

// One field value as the engine holds it. Fields of DB1.mdb are read by the handlers both as text
// (into a box or label) and as a number (in a subtraction), whatever the engine stored.
class Value {
public:
    Value() = default;  // Null
    static Value integer(std::int64_t v);
    static Value real(double v);
    static Value text(const QString& v);

    bool isNull() const;
    bool isText() const;
    bool isInteger() const;
    bool isReal() const;

    // Text as a plant engineer expects it: integers plainly, doubles in their shortest form that
    // reads back as the same double (at most 15 significant digits, no trailing zeros), texts as
    // stored. Null gives an empty text.
    QString toText() const;
    // Numeric value: numbers as stored, texts by their leading decimal number (0 when there is none),
    // Null as 0.
    double toNumber() const;

    const std::variant<std::monostate, std::int64_t, double, QString>& raw() const { return v_; }
    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, std::int64_t, double, QString> v_;
};

}  // namespace blend::db
