/*
 * Reads a 4x4 matrix from the first four lines of a text stream; the version that takes a path
 * only opens and closes a holder around the stream version.
 */
#include "formats/transform_file.h"

#include <istream>
#include <string>

#include "formats/text_lines.h"
#include "framework/json_forms.h"
#include "framework/stream_holder.h"

namespace LMX {

bool ReadTransformFile(const std::string& path, Mat4& matrix) {
    StreamHolder holder;
    holder.Open(path, StreamHolder::kRead);
    const bool ok = ReadTransformStream(holder, matrix);
    holder.Close();
    return ok;
}

bool ReadTransformStream(StreamHolder& holder, Mat4& matrix) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    // Lines as every text reader takes them (LineReader).
    LineReader reader(*in, 4096);
    std::string text;
    std::string_view line;
    for (int i = 0; i < 4; ++i) {
        // A stream that ends early gives empty lines here, so the text has four line ends however
        // short the file is.
        if (!reader.Next(line)) line = {};
        text += line;
        text += '\n';
    }
    matrix = Mat4FromText(text);
    return true;
}

}  // namespace LMX
