// Line-oriented point files: plain coordinate lists (asc, txt, csv), OBC point lists (read only)
// and PTS (a count line, then points with optional intensity and colour). Readers append to the
// given mesh; every attribute they fill keeps one element per vertex.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// The text readers' log lines name `path`, the file read (empty: the format's name stands there).
// Lines of values the readers do not take (another count of values, or a value that is not a
// number as a whole: "2.0abc", a header row) are counted in one log line; an attribute that the
// file gives for only some of its points (ASC normals, PTS colours) is left out for all of them,
// with a log line, as a value that is not finite would be.

// Lines are read as other systems write them: LF or CRLF line ends, blanks before them, blank
// lines, a UTF-8 byte-order mark before the first line. A value is never taken from another's
// place: a line with an empty value (",1,2,3", "1,,2,3") or, where commas separate values, with a
// number written with a decimal comma between blanks or semicolons ("0,25 0,50 0,75",
// "0,25;0,50;0,75") is left out and counted.

// Lines of 3 tokens are points, of 6 tokens points with normals; other lines are left out. A
// header before the first line of values ("x,y,z", "//X Y Z R G B": names only, x, y and z among
// them) names the columns instead: each line then holds as many values, x y z and, when all
// three are named, nx ny nz are read from their columns, and the log names the columns not read.
// Three values read as a normal that cannot be one (finite, not 0 0 0, and of a length more than
// a tenth from 1: the colours of "x y z r g b" lines) leave the file's normals out, with a log
// line naming the columns. Coordinates are read in double precision and keep the import's far
// offset (FarOffset); so do PTS points. Text in UTF-16 is refused, naming it.
// True when the mesh holds at least one vertex afterwards; else false, the reason logged.
bool ReadAsciiPoints(StreamHolder& holder, LMXMesh& mesh, const std::string& separators,
                     const std::string& path = std::string());
bool WriteAsciiPoints(StreamHolder& holder, const LMXMesh& mesh, const std::string& separator);
bool ReadOBC(StreamHolder& holder, LMXMesh& mesh, bool acceptLowIds, int minField8,
             const std::string& path = std::string());
// Tokens split at blanks and tabs. The first line is the point count unless it holds three values
// or more (a file without one); a count that the lines do not match is logged. Lines of 3 tokens
// (x y z), 4 (x y z intensity) and 7 (x y z intensity r g b, integers) are points; the intensity
// is not kept; other lines are left out. A colour value outside 0 to 255 leaves the file's colours
// out, with a log line. True also without a point, but false, logged, when every
// line of values is left out or the count line is not an integer.
bool ReadPTS(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
bool WritePTS(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
