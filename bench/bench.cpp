// Parse speed of ostrel, of the ventik program and of two peers, libxml2 and pugixml, on the
// same inputs.
//
// Each file is read into memory once. The in-process parsers parse those bytes with
// handlers that do nothing (pugixml builds its DOM); `ventik -t` and `ventik -t -r` run as
// whole processes that open, map or read the files themselves. What mapping a file costs
// depends on how the kernel's page cache holds it (a file cached as it was written sits in
// 4 KiB pages, one read from disk in large ones, with a sixth of the page faults), so each
// input's files are dropped from the cache before its first run: `ventik -t`, the first
// parser, reads them from disk, and every later run finds them as that read left them. The
// parsers take turns, round after round, and the best time of each counts, so a slow moment
// of the machine hurts every parser alike. Before timing, one counting run per parser checks
// that all accept the input and see the same elements and text.
//
// With --once PARSER the inputs are parsed once by that parser and nothing is timed: this is
// the run that bench/instructions.sh counts under callgrind. It exits with 3 when a peer
// refuses an input.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "parsers.h"
#include "report.h"

// The one call that callgrind counts (its --toggle-collect names this function).
extern "C" __attribute__((noinline)) bool measuredParse(const bench::Parser& parser,
                                                        const bench::Input& input,
                                                        bench::Counts* counts, std::string* error) {
  return parser.parse(input, counts, error);
}

namespace {

constexpr int kPeerRefuses = 3;  // exit status of --once

using bench::Counts;
using bench::Input;
using bench::Parser;
using bench::Sees;

double secondsFor(const Parser& parser, const Input& input, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = measuredParse(parser, input, nullptr, error);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return ok ? elapsed.count() : -1;
}

// Runs every parser once, counting. Returns false when ostrel or ventik fails or a parser
// sees other elements or text than ostrel; a peer that refuses the input is marked in
// *refused and left out of the timing.
bool agree(const std::vector<Parser>& parsers, const Input& input, std::vector<bool>* refused) {
  std::vector<Counts> counts(parsers.size());
  const Counts* reference = nullptr;
  bool ok = true;
  refused->assign(parsers.size(), false);
  for (size_t i = 0; i < parsers.size(); ++i) {
    std::string error;
    if (measuredParse(parsers[i], input, &counts[i], &error)) {
      if (reference == nullptr && parsers[i].sees == Sees::ElementsAndText) reference = &counts[i];
      continue;
    }
    std::fprintf(stderr, "%s: %s %s: %s\n", input.label.c_str(), parsers[i].name.c_str(),
                 parsers[i].peer ? "refuses it" : "fails", error.c_str());
    (*refused)[i] = true;
    if (!parsers[i].peer) ok = false;
  }
  for (size_t i = 0; ok && reference != nullptr && i < parsers.size(); ++i) {
    const bool elementsDiffer =
        parsers[i].sees != Sees::VerdictOnly && counts[i].elements != reference->elements;
    const bool textDiffers =
        parsers[i].sees == Sees::ElementsAndText && counts[i].textBytes != reference->textBytes;
    if (!(*refused)[i] && (elementsDiffer || textDiffers)) {
      std::fprintf(stderr, "%s: ostrel sees %llu elements and %llu text bytes, %s %llu and %llu\n",
                   input.label.c_str(), reference->elements, reference->textBytes,
                   parsers[i].name.c_str(), counts[i].elements, counts[i].textBytes);
      ok = false;
    }
  }
  return ok;
}

// Writes the file's pages back if needed and drops them from the page cache.
bool dropFromPageCache(const std::filesystem::path& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool ok =
      fdatasync(descriptor) == 0 && posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(descriptor);
  return ok;
}

bool readFile(const std::filesystem::path& path, std::string* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes->append(block, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// The .xml files of a directory, in name order; ends the program when it cannot be read.
std::vector<std::filesystem::path> documentsIn(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> documents;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() == ".xml") documents.push_back(entry->path());
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", directory.c_str(), error.message().c_str());
    std::exit(1);
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

std::string machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, processor = "unknown processor";
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      processor = line.substr(line.find(':') + 2);
      break;
    }
  }
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return processor + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors, " + date;
}

// A parser's speed in a row, or -1 where it is missing.
double speedOf(const bench::Results& results, const bench::Row& row, const std::string& parser) {
  const auto found = std::find(results.parsers.begin(), results.parsers.end(), parser);
  return found == results.parsers.end() ? -1 : row.speeds[found - results.parsers.begin()];
}

// The ratio of two speeds in a row (the faster of the denominators), or -1 where either is
// missing.
double ratio(const bench::Results& results, const bench::Row& row, const std::string& numerator,
             const std::vector<std::string>& denominators) {
  double below = -1;
  for (const std::string& name : denominators) below = std::max(below, speedOf(results, row, name));
  const double above = speedOf(results, row, numerator);
  return above < 0 || below <= 0 ? -1 : above / below;
}

// What namespace processing costs: how much longer each "NAME (ns)" input takes than NAME.
std::vector<std::string> namespaceCosts(const bench::Results& results) {
  constexpr std::string_view kSuffix = " (ns)";
  std::vector<std::string> notes;
  for (const bench::Row& processed : results.rows) {
    if (!processed.label.ends_with(kSuffix)) continue;
    const std::string plainLabel =
        processed.label.substr(0, processed.label.size() - kSuffix.size());
    const auto plain = std::find_if(results.rows.begin(), results.rows.end(),
                                    [&](const bench::Row& row) { return row.label == plainLabel; });
    if (plain == results.rows.end()) continue;
    std::string note = "Namespace processing on " + plainLabel + " takes";
    const char* separator = "";
    for (const char* parser : {"ostrel whole", "ventik -t"}) {
      const double plainSpeed = speedOf(results, *plain, parser);
      const double processedSpeed = speedOf(results, processed, parser);
      if (plainSpeed <= 0 || processedSpeed <= 0) continue;
      char cost[96];
      std::snprintf(cost, sizeof cost, "%s %+.0f%% time with %s", separator,
                    (plainSpeed / processedSpeed - 1) * 100, parser);
      note += cost;
      separator = ",";
    }
    notes.push_back(note + ".");
  }
  return notes;
}

bool writeFile(const std::string& path, void (*write)(const bench::Results&, std::FILE*),
               const bench::Results& results) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  write(results, file);
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--runs N] [--ventik PROGRAM] [--markdown FILE] [--chart FILE]\n"
               "       [--once PARSER] [--ns FILE]... [--set DIRECTORY]... FILE-OR-DIRECTORY...\n"
               "A directory gives one input per .xml file in it; --set gives one input of all\n"
               "its .xml files; --ns parses a file with namespace processing.\n",
               program);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::filesystem::path ventik;
  std::string markdownPath, chartPath, onceParser;
  std::vector<Input> inputs;
  auto addInput = [&inputs](std::string label, std::vector<std::filesystem::path> paths,
                            bool namespaces) {
    inputs.push_back({std::move(label), std::move(paths), {}, namespaces});
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool takesValue = argument.starts_with("--");
    if (takesValue && i + 1 == argc) usage(argv[0]);
    if (argument == "--runs") {
      runs = std::atoi(argv[++i]);
      if (runs < 1) usage(argv[0]);
    } else if (argument == "--ventik") {
      ventik = argv[++i];
    } else if (argument == "--markdown") {
      markdownPath = argv[++i];
    } else if (argument == "--chart") {
      chartPath = argv[++i];
    } else if (argument == "--once") {
      onceParser = argv[++i];
    } else if (argument == "--ns") {
      const std::filesystem::path path = argv[++i];
      addInput(path.stem().string() + " (ns)", {path}, true);
    } else if (argument == "--set") {
      const std::filesystem::path directory = argv[++i];
      addInput(directory.filename().string(), documentsIn(directory), false);
    } else if (argument.starts_with("-")) {
      usage(argv[0]);
    } else if (std::filesystem::is_directory(argument)) {
      for (const auto& path : documentsIn(argument)) addInput(path.stem().string(), {path}, false);
    } else {
      addInput(std::filesystem::path(argument).stem().string(), {argument}, false);
    }
  }
  if (inputs.empty()) usage(argv[0]);
  // Plain documents first, then those with namespace processing, then the sets of files.
  std::stable_partition(inputs.begin(), inputs.end(),
                        [](const Input& input) { return !input.namespaces; });
  std::stable_partition(inputs.begin(), inputs.end(),
                        [](const Input& input) { return input.paths.size() == 1; });

  for (Input& input : inputs) {
    input.documents.resize(input.paths.size());
    for (size_t i = 0; i < input.paths.size(); ++i) {
      if (!readFile(input.paths[i], &input.documents[i])) {
        std::perror(input.paths[i].c_str());
        return 1;
      }
      if (input.documents[i].size() > static_cast<size_t>(INT32_MAX)) {
        std::fprintf(stderr, "%s: larger than 2 GiB\n", input.paths[i].c_str());
        return 1;
      }
    }
  }

  bench::initializeParsers();
  const std::vector<Parser> parsers = bench::allParsers(ventik);
  if (!onceParser.empty()) {
    const auto parser = std::find_if(parsers.begin(), parsers.end(),
                                     [&](const Parser& p) { return p.name == onceParser; });
    if (parser == parsers.end()) usage(argv[0]);
    for (const Input& input : inputs) {
      std::string error;
      if (!measuredParse(*parser, input, nullptr, &error)) {
        std::fprintf(stderr, "%s: %s %s: %s\n", input.label.c_str(), onceParser.c_str(),
                     parser->peer ? "refuses it" : "fails", error.c_str());
        return parser->peer ? kPeerRefuses : 1;
      }
    }
    bench::releaseParsers();
    return 0;
  }

  bench::Results results;
  results.heading = bench::versions() + ", best of " + std::to_string(runs) +
                    " runs, MB/s (10^6 bytes of input per second)";
  results.machine = machine();
  for (const Parser& parser : parsers) results.parsers.push_back(parser.name);
  results.ratios = {"ventik -t ÷ libxml2 best", "ostrel whole ÷ pugixml", "-r ÷ mapped"};
  bench::printHeader(results, stdout);

  bool allParsed = true;
  for (const Input& input : inputs) {
    for (const auto& path : input.paths)
      if (!dropFromPageCache(path)) std::perror(path.c_str());
    std::vector<bool> refused;
    if (!agree(parsers, input, &refused)) {
      allParsed = false;
      continue;
    }
    std::vector<double> best(parsers.size(), 1e300);
    for (int run = 0; run < runs; ++run) {
      for (size_t i = 0; i < parsers.size(); ++i) {
        if (refused[i]) continue;
        std::string error;
        const double seconds = secondsFor(parsers[i], input, &error);
        if (seconds < 0) {
          std::fprintf(stderr, "%s: %s fails: %s\n", input.label.c_str(), parsers[i].name.c_str(),
                       error.c_str());
          return 1;
        }
        best[i] = std::min(best[i], seconds);
      }
    }
    bench::Row row;
    row.label = input.label;
    row.mebibytes = static_cast<double>(input.bytes()) / (1 << 20);
    for (size_t i = 0; i < parsers.size(); ++i)
      row.speeds.push_back(refused[i] ? -1 : static_cast<double>(input.bytes()) / 1e6 / best[i]);
    row.ratios = {ratio(results, row, "ventik -t", {"libxml2 whole", "libxml2 push"}),
                  ratio(results, row, "ostrel whole", {"pugixml"}),
                  ratio(results, row, "ventik -t -r", {"ventik -t"})};
    bench::printRow(results, row, stdout);
    results.rows.push_back(std::move(row));
  }
  bench::releaseParsers();
  results.notes = namespaceCosts(results);
  for (const std::string& note : results.notes) std::printf("%s\n", note.c_str());

  if (!markdownPath.empty() && !writeFile(markdownPath, bench::writeMarkdown, results)) return 1;
  if (!chartPath.empty() && !writeFile(chartPath, bench::writeChart, results)) return 1;
  return allParsed ? 0 : 1;
}
