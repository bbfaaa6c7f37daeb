#include "formats/transform_file.h"

#include <istream>
#include <string>

#include "framework/json_forms.h"
#include "framework/stream_holder.h"
#include "framework/text.h"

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
    std::string text, line;
    for (int i = 0; i < 4; ++i) {
        if (!std::getline(*in, line)) line.clear();
        // Lines as other systems write them: a byte-order mark before the first, CRLF line ends.
        if (i == 0 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line;
        text += '\n';
    }
    matrix = Mat4FromText(text);
    return true;
}

}  // namespace LMX
