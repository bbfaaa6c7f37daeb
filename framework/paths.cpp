/*
 * Compares and completes file extensions by plain text after the last dot, ignoring case, and
 * checks whether a byte string is well-formed UTF-8. The comparison helpers build on one another
 * and open no file.
 */
#include "framework/paths.h"

#include <cctype>

namespace LMX {

std::string GetExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string TrimToExtension(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(dot + 1);
}

// The sizes are compared first, so indexing b by a's length stays in range. The casts matter
// because tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Either side may be a bare extension: "mesh.OBJ" matches "obj".
bool HasSameExtension(const std::string& a, const std::string& b) {
    return EqualsNoCase(TrimToExtension(a), TrimToExtension(b));
}

// One leading dot in the extension is dropped. "scan.PLY" with ".ply" comes back unchanged, while
// "scan.obj" becomes "scan.obj.ply".
std::string EnsureExtension(const std::string& path, const std::string& extension) {
    std::string ext = extension;
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (EqualsNoCase(GetExtension(path), ext)) return path;
    return path + "." + ext;
}

bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the string fails here, before the loop could read past
        // it.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace LMX
