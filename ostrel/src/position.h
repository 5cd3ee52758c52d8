// Line, column and input-byte positions and the place of an event, found by walking the UTF-8 text
// that the parser reads. The walk runs only when a position is asked for and before text is
// discarded, never on the parser's own hot path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

struct TextPosition {
  uint64_t line = 1;
  uint64_t column = 1;       // in characters, of the next character
  uint64_t inputOffset = 0;  // in the input's own bytes
  bool afterCR = false;      // the last character was a CR (a following LF ends no line)
};

// Where an event lies in the text being read: its markup [begin, end) and
// the position to report for it. begin and end are null when the event has
// no markup of its own (it comes from the replacement text of an entity, or
// is implied, like the end of an empty element); at is null only when no
// event is being reported.
struct Markup {
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* at = nullptr;
};

// The sum of n width bytes: the input bytes that the characters they
// describe took.
uint64_t sumWidths(const uint8_t* widths, size_t n);

// Walks forward from a known position over UTF-8 text that inputBytes bytes
// of the input gave.
void advancePosition(TextPosition& pos, const char* begin, const char* end, uint64_t inputBytes);

}  // namespace ostrel
