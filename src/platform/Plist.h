#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A property-list value tree. Integers, reals, strings, booleans, arrays and dictionaries
// stay apart, so readers can tell whole numbers from reals. Dictionaries keep file order.
class PlistValue {
  public:
    enum class Kind { Boolean, Integer, Real, String, Date, Data, Array, Dictionary };
    using Array = std::vector<PlistValue>;
    using Dictionary = std::vector<std::pair<QString, PlistValue>>;

    PlistValue() : kind_(Kind::Dictionary), value_(Dictionary{}) {}
    static PlistValue boolean(bool v) { return PlistValue(Kind::Boolean, v); }
    static PlistValue integer(std::int64_t v) { return PlistValue(Kind::Integer, v); }
    static PlistValue real(double v) { return PlistValue(Kind::Real, v); }
    static PlistValue string(const QString& v) { return PlistValue(Kind::String, v); }
    static PlistValue date(double secondsSince2001) { return PlistValue(Kind::Date, secondsSince2001); }
    static PlistValue data(const QByteArray& v) { return PlistValue(Kind::Data, v); }
    static PlistValue array(Array v = {}) { return PlistValue(Kind::Array, std::move(v)); }
    static PlistValue dictionary(Dictionary v = {}) { return PlistValue(Kind::Dictionary, std::move(v)); }

    Kind kind() const { return kind_; }
    bool isString() const { return kind_ == Kind::String; }
    bool isInteger() const { return kind_ == Kind::Integer; }
    bool isReal() const { return kind_ == Kind::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isBoolean() const { return kind_ == Kind::Boolean; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isDictionary() const { return kind_ == Kind::Dictionary; }

    QString toString() const { return isString() ? std::get<QString>(value_) : QString(); }
    bool toBool() const { return isBoolean() && std::get<bool>(value_); }
    std::int64_t toInteger() const { return isInteger() ? std::get<std::int64_t>(value_) : 0; }
    double toReal() const;
    QByteArray toData() const { return kind_ == Kind::Data ? std::get<QByteArray>(value_) : QByteArray(); }
    const Array& toArray() const;
    const Dictionary& toDictionary() const;

    // The value under a key of a dictionary; none for a missing key or a non-dictionary.
    const PlistValue* find(const QString& key) const;
    // Appends or replaces a dictionary entry (for building files in code and tests).
    PlistValue& set(const QString& key, PlistValue value);
    PlistValue& append(PlistValue value);

  private:
    template <typename T> PlistValue(Kind k, T v) : kind_(k), value_(std::move(v)) {}
    Kind kind_;
    std::variant<bool, std::int64_t, double, QString, QByteArray, Array, Dictionary> value_;
};

enum class PlistFormat { Xml, Binary };

// Reads an XML or binary property list; none when the file is missing, unreadable or malformed.
std::optional<PlistValue> readPlistFile(const QString& path);
std::optional<PlistValue> readPlistData(const QByteArray& data);
bool writePlistFile(const PlistValue& value, const QString& path, PlistFormat format = PlistFormat::Xml);

} // namespace platform
