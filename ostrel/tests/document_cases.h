// Tables of documents with what parsing them must give: the events of a
// well-formed one, the error and its culprit for the others. The tests that
// run a table (document_cases_test.cpp) feed each document every way the
// harness knows; each table is instantiated where it is written.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "harness.h"

namespace ostrel_test {

struct WellFormed {
  const char* name;
  std::string_view doc;
  std::string_view log;  // the Recorder's log with every handler installed
};
inline void PrintTo(const WellFormed& c, std::ostream* os) { *os << c.name; }

struct NotWellFormed {
  const char* name;
  std::string_view doc;
  XML_Error error;
  XML_Size line;
  XML_Size column;
  XML_Index byteIndex;
};
inline void PrintTo(const NotWellFormed& c, std::ostream* os) { *os << c.name; }

class WellFormedTest : public ::testing::TestWithParam<WellFormed> {};
class NotWellFormedTest : public ::testing::TestWithParam<NotWellFormed> {};

// "CODE at line:column byte index", to compare a whole verdict in one line.
inline std::string verdict(XML_Error error, XML_Size line, XML_Size column, XML_Index byteIndex) {
  return std::string(errorName(error)) + " at " + std::to_string(line) + ":" +
         std::to_string(column) + " byte " + std::to_string(byteIndex);
}

}  // namespace ostrel_test
