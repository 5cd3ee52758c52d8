// Line, column and input-byte positions, found by walking the UTF-8 text that
// the parser reads. The walk runs only when a position is asked for and
// before text is discarded, never on the parser's own hot path.
#pragma once

#include <cstdint>

namespace ostrel {

class Transcoder;

struct TextPosition {
  uint64_t line = 1;
  uint64_t column = 1;       // in characters, of the next character
  uint64_t inputOffset = 0;  // in the input's own bytes
  bool afterCR = false;      // the last character was a CR (a following LF ends no line)
};

// Walks forward from a known position over UTF-8 text. transcoder is null
// when the text is the input itself (UTF-8 input).
void advancePosition(TextPosition& pos, const char* begin, const char* end,
                     const Transcoder* transcoder);

}  // namespace ostrel
