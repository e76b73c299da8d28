/*
 * Converts between libplist node trees and PlistValue, and reads and writes plist files. Reading
 * parses bytes into a root owned by PlistPtr, and fromNode copies the tree recursively into
 * PlistValues, dropping nodes of types it does not handle. Writing builds a new tree with toNode,
 * serializes it as binary or XML, and writes the bytes out. Dictionaries are vectors of key/value
 * pairs, so entries keep their order and lookups are linear.
 */
#include "platform/Plist.h"

#include <QFile>
#include <memory>
#include <plist/plist.h>

namespace platform {

namespace {

// Only the root is ever owned; freeing it frees the whole tree, so child nodes are never freed on
// their own.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Returns nothing for a node type not listed; arrays and dictionaries skip such children instead
// of failing as a whole.
std::optional<PlistValue> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PlistValue::boolean(v != 0);
    }
    case PLIST_UINT: {
        // libplist 2.2 stores every integer as PLIST_UINT; the bits are the signed value.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Values above INT64_MAX come back negative: 2^64-1 reads as -1.
        return PlistValue::integer(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PlistValue::real(v);
    }
    case PLIST_STRING: {
        char* v = nullptr;
        plist_get_string_val(node, &v);
        QString s = v ? QString::fromUtf8(v) : QString();
        // libplist hands out malloc'ed copies, so each is freed once it has been copied into a Qt
        // type.
        free(v);
        return PlistValue::string(s);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // For example, sec 10 and usec 500000 give 10.5.
        return PlistValue::date(sec + usec / 1e6);
    }
    case PLIST_DATA: {
        char* v = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &v, &len);
        QByteArray d(v, static_cast<qsizetype>(len));
        free(v);
        return PlistValue::data(d);
    }
    case PLIST_ARRAY: {
        PlistValue::Array items;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            if (auto item = fromNode(plist_array_get_item(node, i)))
                items.push_back(std::move(*item));
        }
        return PlistValue::array(std::move(items));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // A dictionary whose iterator cannot be made reads as empty.
        if (!it)
            return PlistValue::dictionary();
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the entries; the key is freed on that path too.
            if (!value) {
                free(key);
                break;
            }
            const QString k = key ? QString::fromUtf8(key) : QString();
            free(key);
            if (auto v = fromNode(value))
                entries.emplace_back(k, std::move(*v));
        }
        free(it);
        return PlistValue::dictionary(std::move(entries));
    }
    default:
        return std::nullopt;
    }
}

plist_t toNode(const PlistValue& value) {
    switch (value.kind()) {
    case PlistValue::Kind::Boolean:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case PlistValue::Kind::Integer:
        // Negative integers are stored as their bit pattern, the reverse of the read: -1 becomes
        // 2^64-1 and reads back as -1.
        return plist_new_uint(static_cast<uint64_t>(value.toInteger()));
    case PlistValue::Kind::Real:
        return plist_new_real(value.toReal());
    case PlistValue::Kind::String:
        return plist_new_string(value.toString().toUtf8().constData());
    case PlistValue::Kind::Date: {
        const double t = value.toReal();
        // The fraction becomes microseconds: 10.5 is written as 10 s and 500000 us.
        return plist_new_date(static_cast<int32_t>(t),
                              static_cast<int32_t>((t - static_cast<int32_t>(t)) * 1e6));
    }
    case PlistValue::Kind::Data: {
        const QByteArray d = value.toData();
        return plist_new_data(d.constData(), static_cast<uint64_t>(d.size()));
    }
    case PlistValue::Kind::Array: {
        plist_t node = plist_new_array();
        for (const auto& item : value.toArray())
            plist_array_append_item(node, toNode(item));
        return node;
    }
    case PlistValue::Kind::Dictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : value.toDictionary())
            plist_dict_set_item(node, key.toUtf8().constData(), toNode(item));
        return node;
    }
    }
    // Reached only for a kind that none of the cases names; an empty dictionary is written then.
    return plist_new_dict();
}

} // namespace

double PlistValue::toReal() const {
    if (kind_ == Kind::Real || kind_ == Kind::Date)
        return std::get<double>(value_);
    if (kind_ == Kind::Integer)
        return static_cast<double>(std::get<std::int64_t>(value_));
    return 0;
}

const PlistValue::Array& PlistValue::toArray() const {
    // A static empty array gives callers a lasting reference even when the value is not an array.
    static const Array empty;
    return isArray() ? std::get<Array>(value_) : empty;
}

const PlistValue::Dictionary& PlistValue::toDictionary() const {
    static const Dictionary empty;
    return isDictionary() ? std::get<Dictionary>(value_) : empty;
}

const PlistValue* PlistValue::find(const QString& key) const {
    if (!isDictionary())
        return nullptr;
    for (const auto& [k, v] : std::get<Dictionary>(value_)) {
        // The first entry with the key wins.
        if (k == key)
            return &v;
    }
    return nullptr;
}

PlistValue& PlistValue::set(const QString& key, PlistValue value) {
    // A value of another kind is replaced by an empty dictionary and its old contents are lost;
    // the same holds for append() with arrays.
    if (!isDictionary()) {
        kind_ = Kind::Dictionary;
        value_ = Dictionary{};
    }
    auto& dict = std::get<Dictionary>(value_);
    for (auto& [k, v] : dict) {
        // An existing key keeps its place and gets the new value; a new key goes at the end.
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    }
    dict.emplace_back(key, std::move(value));
    return *this;
}

PlistValue& PlistValue::append(PlistValue value) {
    if (!isArray()) {
        kind_ = Kind::Array;
        value_ = Array{};
    }
    std::get<Array>(value_).push_back(std::move(value));
    return *this;
}

std::optional<PlistValue> readPlistData(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    plist_t root = nullptr;
    // The size is narrowed to uint32_t for libplist; a parse failure leaves root null.
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        return std::nullopt;
    // The tree is freed when owner goes, after fromNode has copied everything out of it.
    PlistPtr owner(root);
    return fromNode(root);
}

std::optional<PlistValue> readPlistFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readPlistData(file.readAll());
}

bool writePlistFile(const PlistValue& value, const QString& path, PlistFormat format) {
    PlistPtr root(toNode(value));
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    // A failed serialization writes nothing and reports failure.
    if (!out)
        return false;
    QFile file(path);
    // The file is truncated first; a failed open or a short write returns false.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(out, length) == static_cast<qint64>(length);
    free(out);
    return ok;
}

} // namespace platform
