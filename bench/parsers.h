// The parsers that the benchmark compares, each behind one signature: ostrel whole and in
// chunks, libxml2's SAX2 parser in memory and pushed in chunks, pugixml building its DOM, and
// the ventik program run as a process of its own on the files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One row of the benchmark: a document, or a set of small documents parsed one after
// another. Every file is read into memory once; the in-process parsers parse those bytes,
// the ventik process reads the files itself.
struct Input {
  std::string label;
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> documents;  // the bytes of each file
  bool namespaces = false;  // ostrel parses with namespace processing, ventik runs with -n

  size_t bytes() const;
};

// What a counting run saw; the timed runs pass no Counts and use handlers that do nothing.
struct Counts {
  unsigned long long elements = 0;
  unsigned long long textBytes = 0;
};

// How much of Counts a parser fills in. pugixml drops white-space text and leaves unknown
// entity references in the text, so only its elements compare; a process tells its verdict.
enum class Sees { ElementsAndText, Elements, VerdictOnly };

struct Parser {
  std::string name;
  // Parses every document of the input, counting into *counts when it is not null; on
  // failure describes the first error in *error.
  std::function<bool(const Input&, Counts*, std::string*)> parse;
  Sees sees;
  // A peer may refuse an input (an encoding it does not know): its result stays empty.
  // ostrel and ventik must accept every input.
  bool peer;
};

// ventik -t, -t -r (when a ventik program is given), ostrel whole, ostrel 8K, pugixml,
// libxml2 whole, libxml2 push, in this order.
std::vector<Parser> allParsers(const std::filesystem::path& ventik);

// Library versions for the report, e.g. "ostrel 1.0.0, libxml2 2.9.14, pugixml 1.13".
std::string versions();

// Process-wide set-up and clean-up of the libraries.
void initializeParsers();
void releaseParsers();

}  // namespace bench
