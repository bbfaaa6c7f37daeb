#include "kits/e57/xml_tree.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include <charconv>
#include <memory>
#include <mutex>

namespace e57kit {

namespace xc = XERCES_CPP_NAMESPACE;

namespace {

constexpr char kNormalsNamespace[] = "http://www.libe57.org/E57_NOR_surface_normals.txt";
constexpr char kE57Namespace[] = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0";
constexpr int kMaxDepth = 64;

std::string ToUtf8(const XMLCh* text) {
    if (!text) return {};
    std::string out;
    for (const XMLCh* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

template <class T>
bool ParseNumber(std::string_view text, T* out) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

class Converter {
public:
    std::string error;

    std::string Attribute(const xc::DOMElement* e, const char* name) {
        XMLCh* key = xc::XMLString::transcode(name);
        std::string value = ToUtf8(e->getAttribute(key));
        xc::XMLString::release(&key);
        return value;
    }

    bool Fail(const std::string& where, const std::string& what) {
        if (error.empty()) error = "XML element <" + where + ">: " + what;
        return false;
    }

    template <class T>
    bool OptionalNumber(const xc::DOMElement* e, const std::string& name, const char* attr,
                        T* out, bool* present = nullptr) {
        const std::string text = Attribute(e, attr);
        if (present) *present = !text.empty();
        if (text.empty()) return true;
        if (!ParseNumber(text, out)) return Fail(name, std::string("bad attribute ") + attr);
        return true;
    }

    std::string Text(const xc::DOMElement* e) { return ToUtf8(e->getTextContent()); }

    std::string Name(const xc::DOMElement* e) {
        const std::string local = ToUtf8(e->getLocalName());
        const std::string ns = ToUtf8(e->getNamespaceURI());
        if (ns.empty() || ns == kE57Namespace) return local;
        if (ns == kNormalsNamespace) return "nor:" + local;
        return ToUtf8(e->getNodeName());
    }

    bool Convert(const xc::DOMElement* e, Element* out, int depth) {
        out->name = Name(e);
        if (depth > kMaxDepth) return Fail(out->name, "nested too deeply");
        const std::string type = Attribute(e, "type");
        using T = Element::Type;
        if (type == "Structure") out->type = T::Structure;
        else if (type == "Vector") out->type = T::Vector;
        else if (type == "CompressedVector") out->type = T::CompressedVector;
        else if (type == "Integer") out->type = T::Integer;
        else if (type == "ScaledInteger") out->type = T::ScaledInteger;
        else if (type == "Float") out->type = T::Float;
        else if (type == "String") out->type = T::String;
        else if (type == "Blob") out->type = T::Blob;
        else return Fail(out->name, "unknown type \"" + type + "\"");

        switch (out->type) {
            case T::Structure:
            case T::Vector:
            case T::CompressedVector:
                if (out->type == T::CompressedVector) {
                    if (!OptionalNumber(e, out->name, "fileOffset", &out->fileOffset)) return false;
                    if (!OptionalNumber(e, out->name, "recordCount", &out->recordCount)) return false;
                }
                for (const xc::DOMNode* n = e->getFirstChild(); n; n = n->getNextSibling()) {
                    if (n->getNodeType() != xc::DOMNode::ELEMENT_NODE) continue;
                    out->children.emplace_back();
                    if (!Convert(static_cast<const xc::DOMElement*>(n), &out->children.back(), depth + 1))
                        return false;
                }
                return true;
            case T::Integer:
            case T::ScaledInteger: {
                if (!OptionalNumber(e, out->name, "minimum", &out->minimum)) return false;
                if (!OptionalNumber(e, out->name, "maximum", &out->maximum)) return false;
                if (out->minimum > out->maximum) return Fail(out->name, "minimum above maximum");
                if (out->type == T::ScaledInteger) {
                    if (!OptionalNumber(e, out->name, "scale", &out->scale)) return false;
                    if (!OptionalNumber(e, out->name, "offset", &out->offset)) return false;
                }
                const std::string text = Text(e);
                if (!Trim(text).empty() && !ParseNumber(text, &out->integer))
                    return Fail(out->name, "bad integer value");
                return true;
            }
            case T::Float: {
                const std::string precision = Attribute(e, "precision");
                if (precision == "single") out->singlePrecision = true;
                else if (!precision.empty() && precision != "double")
                    return Fail(out->name, "unknown precision \"" + precision + "\"");
                bool hasMin = false, hasMax = false;
                if (!OptionalNumber(e, out->name, "minimum", &out->floatMinimum, &hasMin)) return false;
                if (!OptionalNumber(e, out->name, "maximum", &out->floatMaximum, &hasMax)) return false;
                out->hasFloatBounds = hasMin && hasMax;
                const std::string text = Text(e);
                if (!Trim(text).empty() && !ParseNumber(text, &out->real))
                    return Fail(out->name, "bad floating-point value");
                return true;
            }
            case T::String:
                out->text = Text(e);
                return true;
            case T::Blob:
                if (!OptionalNumber(e, out->name, "fileOffset", &out->fileOffset)) return false;
                return OptionalNumber(e, out->name, "length", &out->recordCount);
        }
        return true;
    }
};

// Xerces reports fatal parse errors through this handler; it records the first message.
class ErrorCollector : public xc::HandlerBase {
public:
    std::string message;
    void fatalError(const xc::SAXParseException& e) override {
        if (message.empty())
            message = ToUtf8(e.getMessage()) + " (line " + std::to_string(e.getLineNumber()) + ")";
        throw e;
    }
    void error(const xc::SAXParseException& e) override { fatalError(e); }
};

}  // namespace

const Element* Element::Child(std::string_view childName) const {
    for (const Element& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

double Element::Number() const {
    switch (type) {
        case Type::Integer: return static_cast<double>(integer);
        case Type::ScaledInteger: return static_cast<double>(integer) * scale + offset;
        case Type::Float: return real;
        default: return 0.0;
    }
}

bool ParseXml(const std::string& xml, Element* root, std::string* error) {
    static std::once_flag once;
    static bool initialised = false;
    static std::string initError;
    std::call_once(once, [] {
        try {
            xc::XMLPlatformUtils::Initialize();
            initialised = true;
        } catch (const xc::XMLException& e) {
            initError = ToUtf8(e.getMessage());
        } catch (...) {
            initError = "unknown error";
        }
    });
    if (!initialised) {
        *error = "the XML parser could not start: " + initError;
        return false;
    }

    try {
        xc::XercesDOMParser parser;
        xc::SecurityManager security;
        ErrorCollector errors;
        parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
        parser.setDoNamespaces(true);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        parser.setSecurityManager(&security);
        parser.setErrorHandler(&errors);
        xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(),
                                     "e57-xml", false);
        try {
            parser.parse(source);
        } catch (const xc::SAXParseException&) {
            *error = "the XML section is not well-formed: " + errors.message;
            return false;
        }
        if (!errors.message.empty() || parser.getErrorCount() > 0) {
            *error = "the XML section is not well-formed: " + errors.message;
            return false;
        }
        const xc::DOMDocument* doc = parser.getDocument();
        const xc::DOMElement* top = doc ? doc->getDocumentElement() : nullptr;
        if (!top) {
            *error = "the XML section has no root element";
            return false;
        }
        Converter converter;
        *root = Element{};
        if (!converter.Convert(top, root, 0)) {
            *error = converter.error;
            return false;
        }
        if (root->name != "e57Root" || root->type != Element::Type::Structure) {
            *error = "the XML root is not an E57 root structure";
            return false;
        }
        return true;
    } catch (const xc::XMLException& e) {
        *error = "XML error: " + ToUtf8(e.getMessage());
    } catch (const xc::DOMException& e) {
        *error = "XML error: " + ToUtf8(e.getMessage());
    } catch (const std::bad_alloc&) {
        *error = "out of memory while reading the XML section";
    } catch (...) {
        *error = "unexpected error while reading the XML section";
    }
    return false;
}

}  // namespace e57kit
