// The E57 XML section as a tree of typed elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e57kit {

struct Element {
    enum class Type { Structure, Vector, CompressedVector, Integer, ScaledInteger, Float, String, Blob };

    Type type = Type::Structure;
    // The element name; extension names keep their prefix ("nor:normalX").
    std::string name;
    std::vector<Element> children;

    // Integer and ScaledInteger: bounds and the raw value; ScaledInteger: scale and offset.
    int64_t minimum = INT64_MIN;
    int64_t maximum = INT64_MAX;
    int64_t integer = 0;
    double scale = 1.0;
    double offset = 0.0;
    // Float: precision, optional bounds and the value.
    bool singlePrecision = false;
    bool hasFloatBounds = false;
    double floatMinimum = 0.0;
    double floatMaximum = 0.0;
    double real = 0.0;
    // String
    std::string text;
    // CompressedVector and Blob
    uint64_t fileOffset = 0;
    uint64_t recordCount = 0;  // Blob: its length

    const Element* Child(std::string_view childName) const;
    bool IsNumber() const {
        return type == Type::Integer || type == Type::ScaledInteger || type == Type::Float;
    }
    // The value of a number element (ScaledInteger: scaled).
    double Number() const;
};

// Parses the XML text into `root`; false with a message for text that is not well-formed or
// that breaks the element rules of the format.
bool ParseXml(const std::string& xml, Element* root, std::string* error);

}  // namespace e57kit
