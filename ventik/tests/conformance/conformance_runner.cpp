// Runs ventik on every applicable case of the W3C XML conformance suite and
// checks its verdict, its normalized output and its copy output against what
// the suite expects. Exits with 0 only when every case passes that is not in
// the known-failures file, and every case in that file still fails.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "catalog.h"
#include "files.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// The %s is filled with argv[0] when main prints this to standard error and exits with 2, the
// status for a bad command line.
constexpr char usageText[] =
    "usage: %s --ventik PROGRAM --suite XMLCONF-DIR [--known-failures FILE]\n"
    "       [--jobs N] [--timeout SECONDS] [--only ID-OR-PATH-PREFIX]... [--verbose]\n";

struct Options {
  std::string ventik;
  std::string suiteDir;
  std::string knownFailuresPath;
  // Prefixes from repeated --only options; an empty list selects every case.
  std::vector<std::string> only;
  // hardware_concurrency may return 0 when the count is unknown, and the clamp then gives 2; a
  // machine with 16 threads gets 4.
  unsigned jobs = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::chrono::seconds timeout{10};
  bool verbose = false;
};

// One applicable test with what main derives from its catalog entry. runAll works through pointers
// to these, so the vector that holds them must not change while a run is on.
struct Case {
  CatalogTest test;
  bool namespaces = false;  // a case of the namespace recommendations: run with -n
  bool mustReject = false;  // not-wf
  std::string file;         // the input, relative to the suite directory
};

// Starts out as passed, and failed() turns it into a failure. main groups and sorts failures by
// kind, while log is printed only with --verbose.
struct Outcome {
  bool passed = true;
  std::string kind;    // what went wrong, e.g. "rejected" or "copy-differs"
  std::string detail;  // the report line, or what differs
  std::string log;     // the commands run and what they printed
};

// --- Which cases apply ------------------------------------------------------

bool listsFifthEdition(std::string_view editions) {
  // Compares whole space-separated words: "1 2 3 4" gives false, "1 2 3 4 5" gives true, and "15"
  // would not count as a 5.
  while (!editions.empty()) {
    size_t start = editions.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      break;
    }
    editions.remove_prefix(start);
    // The last word has no space after it, so find returns npos; the minimum turns that into the
    // end of the text.
    size_t end = std::min(editions.find(' '), editions.size());
    if (editions.substr(0, end) == "5") {
      return true;
    }
    editions.remove_prefix(end);
  }
  return false;
}

bool applicable(const CatalogTest& test) {
  if (test.type == "error") {
    return false;  // either outcome is allowed
  }
  if (test.version == "1.1" || test.recommendation == "XML1.1" || test.recommendation == "NS1.1") {
    return false;
  }
  // A test that names no edition applies to all of them; one that names editions must include the
  // fifth.
  return test.edition.empty() || listsFifthEdition(test.edition);
}

struct ExpectedCount {
  std::string_view type;
  bool namespaces;
  int count;
};

// What the pinned suite holds; a difference means the catalog was misread.
constexpr ExpectedCount expectedCounts[] = {
    {"not-wf", false, 993}, {"not-wf", true, 24},    {"valid", false, 721},
    {"valid", true, 7},     {"invalid", false, 212}, {"invalid", true, 17},
};
// The sum of the six rows above: 993 + 24 + 721 + 7 + 212 + 17. Checking it as well catches cases
// of a type that has no row. All these numbers have to change together with the suite.
constexpr int expectedTotal = 1974;
constexpr int expectedWithOutput = 379;

// Must be given the full list of applicable cases, before --only narrows it, because the numbers
// describe the whole suite. On a mismatch it prints expected and found side by side, and main
// stops without running anything.
bool countsAsExpected(const std::vector<Case>& cases) {
  std::map<std::pair<std::string, bool>, int> found;
  int withOutput = 0;
  for (const Case& c : cases) {
    ++found[{c.test.type, c.namespaces}];
    withOutput += c.test.outputPath.empty() ? 0 : 1;
  }
  bool asExpected =
      static_cast<int>(cases.size()) == expectedTotal && withOutput == expectedWithOutput;
  // Indexing the map adds a zero for a combination that never occurred, so a missing kind of case
  // compares as 0 and shows as 0 in the table below.
  for (const ExpectedCount& expected : expectedCounts) {
    asExpected =
        asExpected && found[{std::string(expected.type), expected.namespaces}] == expected.count;
  }
  if (asExpected) {
    return true;
  }
  std::printf("The catalog does not give the expected applicable cases:\n");
  std::printf("  %-10s %-10s %8s %8s\n", "type", "namespace", "expected", "found");
  for (const ExpectedCount& expected : expectedCounts) {
    std::printf("  %-10s %-10s %8d %8d\n", std::string(expected.type).c_str(),
                expected.namespaces ? "yes" : "no", expected.count,
                found[{std::string(expected.type), expected.namespaces}]);
  }
  std::printf("  %-21s %8d %8zu\n", "all", expectedTotal, cases.size());
  std::printf("  %-21s %8d %8d\n", "with OUTPUT", expectedWithOutput, withOutput);
  return false;
}

// A prefix may match either the ID or the path within the suite. The test for an empty list is
// needed because any_of over no prefixes is false, which would select nothing.
bool selected(const Case& c, const std::vector<std::string>& only) {
  return only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& prefix) {
           return c.test.id.starts_with(prefix) || c.file.starts_with(prefix);
         });
}

// --- The known-failures file -------------------------------------------------

std::string_view trimmed(std::string_view text) {
  // Dropping '\r' along with blanks lets a file with CRLF line ends read the same as one with LF.
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) {
    return {};
  }
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// Lines of "ID reason"; '#' starts a comment line.
bool readKnownFailures(const std::string& path, std::map<std::string, std::string>& known,
                       std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::string line;
  for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
    std::string_view entry = trimmed(line);
    if (entry.empty() || entry.front() == '#') {
      continue;
    }
    // With only an ID on the line there is no blank to find, so idEnd becomes the length, the
    // reason comes out empty and the line is refused below. For "x-1  not supported" the ID is
    // "x-1" and the reason, trimmed again, "not supported".
    size_t idEnd = std::min(entry.find_first_of(" \t"), entry.size());
    std::string id(entry.substr(0, idEnd));
    std::string_view reason = trimmed(entry.substr(idEnd));
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    if (reason.empty()) {
      error = where + id + " has no reason";
      return false;
    }
    // emplace leaves an existing entry alone and reports false, which is how a repeated ID is
    // noticed.
    if (!known.emplace(id, reason).second) {
      error = where + id + " is listed twice";
      return false;
    }
  }
  return true;
}

// --- Files and text ------------------------------------------------------------

std::string_view withoutUtf8Bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// The casts to unsigned char matter: tolower is undefined for the negative values that bytes above
// 0x7F have where char is signed.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A document is UTF-8 unless it starts in a wide encoding (a zero byte among
// the first two, or a UTF-16 byte order mark) or declares another encoding.
bool isUtf8Document(std::string_view doc) {
  if (doc.starts_with("\xFE\xFF") || doc.starts_with("\xFF\xFE") ||
      (doc.size() >= 2 && (doc[0] == '\0' || doc[1] == '\0'))) {
    return false;
  }
  doc = withoutUtf8Bom(doc);
  // The character after "<?xml" must be white space, since a document may also start with another
  // processing instruction such as "<?xml-stylesheet", which declares no encoding.
  if (!doc.starts_with("<?xml") || doc.size() < 6 || std::strchr(" \t\r\n", doc[5]) == nullptr) {
    return true;
  }
  std::string_view declaration = doc.substr(0, doc.find("?>"));
  size_t name = declaration.find("encoding");
  // When "encoding" is not found, npos is passed on, so the one test below covers both a missing
  // name and a missing quote.
  size_t open = name == std::string_view::npos ? name : declaration.find_first_of("\"'", name);
  if (open == std::string_view::npos) {
    return true;
  }
  // The value ends at the same kind of quote that opened it. For encoding='utf-8' the text between
  // the quotes is utf-8, which matches whatever its case. Without a closing quote the value runs
  // to the end of the declaration.
  size_t close = declaration.find(declaration[open], open + 1);
  return equalIgnoringCase(declaration.substr(open + 1, close - open - 1), "UTF-8");
}

// Some expected outputs list notations in a document type declaration
// before the root element ("<!DOCTYPE doc [ ... ]>" and a line feed, after
// the processing instructions of the internal subset, if any), which
// normalized output does not write.
std::string withoutDoctype(std::string_view expected) {
  size_t start = 0;
  // Steps over processing instructions that follow each other directly; start ends up where the
  // DOCTYPE has to begin. They are kept in the result.
  while (expected.substr(start).starts_with("<?")) {
    size_t end = expected.find("?>", start);
    if (end == std::string_view::npos) {
      return std::string(expected);
    }
    start = end + 2;
  }
  if (!expected.substr(start).starts_with("<!DOCTYPE")) {
    return std::string(expected);
  }
  // Finds the '>' that really closes the declaration. In <!DOCTYPE doc [<!NOTATION n SYSTEM
  // "a>b">]> the first '>' is inside quotes, the second inside the brackets, and the third ends
  // it. Brackets within quotes are ignored in the same way.
  char quote = 0;
  bool inSubset = false;
  for (size_t i = start; i < expected.size(); ++i) {
    char ch = expected[i];
    if (quote != 0) {
      quote = ch == quote ? 0 : quote;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '[' || ch == ']') {
      inSubset = ch == '[';
    } else if (ch == '>' && !inSubset) {
      size_t end = i + 1;
      if (end < expected.size() && expected[end] == '\n') {
        ++end;
      }
      return std::string(expected.substr(0, start)) + std::string(expected.substr(end));
    }
  }
  return std::string(expected);  // unterminated: compared as written, so the difference shows
}

// Keeps a quoted extract on one line of the report by escaping line feeds, quotes, backslashes and
// control characters. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays legible,
// though an extract may cut a character in two.
std::string printable(std::string_view text) {
  std::string shown = "\"";
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      shown += "\\n";
    } else if (ch == '"' || ch == '\\') {
      shown += '\\';
      shown += ch;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += ch;
    }
  }
  return shown + "\"";
}

std::string describeDifference(std::string_view expected, std::string_view actual) {
  // The form of mismatch that takes both ends stops at the shorter text. If one text is a prefix
  // of the other, the difference is reported at the shorter length.
  size_t at = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
              expected.begin();
  // Shows up to 20 bytes of context before the difference: for a difference at byte 100 the
  // extracts cover bytes 80 to 127, and for one at byte 5 they start at 0.
  size_t from = at > 20 ? at - 20 : 0;
  return "first difference at byte " + std::to_string(at) + " (expected " +
         std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
         "): expected " + printable(expected.substr(from, 48)) + ", got " +
         printable(actual.substr(std::min(from, actual.size()), 48));
}

// The lines are views into text, which has to outlive them. A final line feed adds no empty line:
// "a\nb\n" gives "a" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Returns at itself when no digit stands there, which isReportLine takes to mean that a number is
// missing.
size_t endOfDigits(std::string_view text, size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at;
}

// ventik's report of a parse error: "name:line:column: message".
bool isReportLine(std::string_view line) {
  for (size_t colon = line.find(':', 1); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    size_t lineEnd = endOfDigits(line, colon + 1);
    if (lineEnd == colon + 1 || lineEnd >= line.size() || line[lineEnd] != ':') {
      continue;
    }
    size_t columnEnd = endOfDigits(line, lineEnd + 1);
    // A column number, ": " and at least one character of message must all follow; a line that
    // stops after ": " is not a report.
    if (columnEnd > lineEnd + 1 && line.substr(columnEnd).starts_with(": ") &&
        columnEnd + 2 < line.size()) {
      return true;
    }
  }
  return false;
}

// An empty result means that there is no report line, and judge relies on this to tell the cases
// apart.
std::string firstReportLine(std::string_view out) {
  for (std::string_view line : linesOf(out)) {
    if (isReportLine(line)) {
      return std::string(line);
    }
  }
  return {};
}

// The first line that says something (sanitizer reports start with a rule
// of '=' signs).
std::string firstMessage(std::string_view text) {
  for (std::string_view line : linesOf(text)) {
    if (std::any_of(line.begin(), line.end(),
                    [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); })) {
      return std::string(line);
    }
  }
  return "(nothing printed)";
}

// --- Running ventik --------------------------------------------------------------

struct Verdict {
  enum class Kind { Accepted, Rejected, Broken };
  // Kinds other than Broken leave fault empty; detail is also empty for Accepted.
  Kind kind = Kind::Broken;
  std::string fault;   // for Broken: the kind of failure
  std::string detail;  // the report line, or what went wrong
};

// Exit status 0 accepts the document; 2 with a report line rejects it.
// Anything else is a failure of its own.
Verdict judge(const ProcessResult& result, std::chrono::seconds timeout) {
  using Kind = Verdict::Kind;
  switch (result.end) {
    case ProcessResult::End::NotStarted:
      // For a program that did not start, code holds an errno value, which this turns into its
      // message.
      return {Kind::Broken, "not-run",
              std::error_code(result.code, std::generic_category()).message()};
    case ProcessResult::End::TimedOut:
      return {Kind::Broken, "timeout",
              "still running after " + std::to_string(timeout.count()) + " s"};
    case ProcessResult::End::Signalled: {
      // Returns the name without "SIG", such as "SEGV", or null for a number that has none; then
      // the number itself is shown.
      const char* name = sigabbrev_np(result.code);
      return {Kind::Broken, "crash",
              "signal SIG" + std::string(name != nullptr ? name : std::to_string(result.code)) +
                  ": " + firstMessage(result.err)};
    }
    case ProcessResult::End::Exited:
      break;
  }
  // Report lines are looked for on standard output only. Standard error serves to explain the
  // failures.
  std::string report = firstReportLine(result.out);
  if (result.code == 0) {
    // A report line together with status 0 is contradictory, so it counts as a failure rather than
    // as either verdict.
    return report.empty() ? Verdict{Kind::Accepted, "", ""}
                          : Verdict{Kind::Broken, "report-on-success", report};
  }
  if (result.code == 2) {
    return report.empty()
               ? Verdict{Kind::Broken, "no-report-line", "status 2: " + firstMessage(result.err)}
               : Verdict{Kind::Rejected, "", report};
  }
  return {Kind::Broken, "exit-status",
          "status " + std::to_string(result.code) + ": " +
              firstMessage(result.err.empty() ? result.out : result.err)};
}

// For the log only: arguments are joined without quoting, so one with spaces cannot be told from
// two.
std::string commandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    line += (line.empty() ? "" : " ") + arg;
  }
  return line;
}

Verdict runVentik(const std::vector<std::string>& args, const fs::path& captureDir,
                  const Options& options, std::string& log) {
  ProcessResult result = runProcess(args, captureDir, options.timeout);
  // Appends, so that the log of a case with two runs shows both in order.
  log += "$ " + commandLine(args) + "\n" + result.out + result.err;
  return judge(result, options.timeout);
}

// ventik with the given option, -n for a namespace case (after -c, which
// would otherwise turn it off), and its output into dir.
std::vector<std::string> ventikCommand(const Options& options, const Case& c, const char* option,
                                       const fs::path& dir) {
  // For a namespace case this gives, for example: ventik -c -n -d DIR INPUT.
  std::vector<std::string> args{options.ventik, option};
  if (c.namespaces) {
    args.push_back("-n");
  }
  args.insert(args.end(), {"-d", dir.string(), c.test.inputPath});
  return args;
}

// Takes the outcome by value and returns it changed, so the log gathered up to the failure is
// kept.
Outcome failed(Outcome outcome, std::string kind, std::string detail) {
  outcome.passed = false;
  outcome.kind = std::move(kind);
  outcome.detail = std::move(detail);
  return outcome;
}

// Runs the case in caseDir, which it creates; the caller removes it.
Outcome runCase(const Case& c, const Options& options, const fs::path& caseDir) {
  // Checks in order and returns at the first failure: the verdict of a -p run, the output it
  // wrote, then a -c run whose output must reproduce the input. A not-wf case ends after the first
  // run.
  Outcome outcome;
  std::string input;
  if (!readFile(c.test.inputPath, input)) {
    return failed(outcome, "missing-input", c.test.inputPath + " cannot be read");
  }
  // The output directories are kept apart from caseDir itself, where runProcess puts its capture
  // files. Otherwise the check that a rejected document leaves no output would always find
  // something.
  const fs::path outDir = caseDir / "out";
  const fs::path copyDir = caseDir / "copy";
  std::error_code error;
  // create_directories returns false for a directory that already exists too, so caseDir must be
  // new for each case.
  if (!fs::create_directories(outDir, error) || !fs::create_directories(copyDir, error)) {
    return failed(outcome, "runner", caseDir.string() + ": " + error.message());
  }
  const std::string fileName = fs::path(c.test.inputPath).filename().string();
  Verdict verdict =
      runVentik(ventikCommand(options, c, "-p", outDir), caseDir, options, outcome.log);

  using Kind = Verdict::Kind;
  if (verdict.kind == Kind::Broken) {
    return failed(outcome, verdict.fault, verdict.detail);
  }
  if (c.mustReject) {
    if (verdict.kind == Kind::Accepted) {
      return failed(outcome, "accepted", "status 0 for a document that is not well-formed");
    }
    // A rejection is not enough: the output begun before the error was found must be gone as well.
    if (!fs::is_empty(outDir, error)) {
      return failed(outcome, "output-left", "output file kept after: " + verdict.detail);
    }
    return outcome;
  }
  // Everything that is not not-wf has to be accepted, the invalid cases included.
  if (verdict.kind == Kind::Rejected) {
    return failed(outcome, "rejected", verdict.detail);
  }

  // The output is expected under the file name of the input. Where the suite gives no expected
  // output, being able to read this file is all that is checked.
  std::string produced;
  if (!readFile(outDir / fileName, produced)) {
    return failed(outcome, "no-output", "no " + fileName + " in the output directory");
  }
  if (!c.test.outputPath.empty()) {
    std::string expected;
    if (!readFile(c.test.outputPath, expected)) {
      return failed(outcome, "missing-expected", c.test.outputPath + " cannot be read");
    }
    const std::string wanted = withoutDoctype(expected);
    if (produced != wanted) {
      return failed(outcome, "output-differs", describeDifference(wanted, produced));
    }
  }

  // The copy is compared byte for byte with the input, which is done only for documents in UTF-8;
  // others have passed at this point.
  if (!isUtf8Document(input)) {
    return outcome;
  }
  // The copy round trip reads the document entity alone (no -p).
  verdict = runVentik(ventikCommand(options, c, "-c", copyDir), caseDir, options, outcome.log);
  if (verdict.kind == Kind::Broken) {
    // The prefix separates failures of the second run from those of the first, for example
    // "copy-timeout" from "timeout".
    return failed(outcome, "copy-" + verdict.fault, verdict.detail);
  }
  if (verdict.kind == Kind::Rejected) {
    return failed(outcome, "copy-rejected", verdict.detail);
  }
  std::string copy;
  if (!readFile(copyDir / fileName, copy)) {
    return failed(outcome, "copy-no-output", "no " + fileName + " in the output directory");
  }
  // The copy is expected to lack the byte order mark, so it is taken off the input before
  // comparing.
  std::string_view original = withoutUtf8Bom(input);
  if (copy != original) {
    return failed(outcome, "copy-differs", describeDifference(original, copy));
  }
  return outcome;
}

// --- The whole run ------------------------------------------------------------------

// Report lines name inputs by absolute path; the suite-relative part reads better.
std::string relativeToSuite(std::string text, const std::string& suitePrefix) {
  // Removes every occurrence, as a message may name more than one file. The prefix must not be
  // empty, or the search would succeed at 0 forever; main always ends it with '/'. With the prefix
  // "/s/" the text "/s/ibm/a.xml:1:2: bad" becomes "ibm/a.xml:1:2: bad".
  for (size_t at; (at = text.find(suitePrefix)) != std::string::npos;) {
    text.erase(at, suitePrefix.size());
  }
  return text;
}

std::vector<Outcome> runAll(const std::vector<const Case*>& cases, const Options& options,
                            const fs::path& workDir, const std::string& suitePrefix) {
  // Sized before the threads start and never resized, so workers can write to different elements
  // without a lock. Element i belongs to cases[i], which main relies on.
  std::vector<Outcome> outcomes(cases.size());
  std::atomic<size_t> next{0};
  std::mutex printing;
  auto work = [&] {
    // The atomic increment gives each index to exactly one worker. A worker stops when it draws an
    // index past the end, so slow cases do not hold up the others.
    for (size_t i; (i = next++) < cases.size();) {
      const fs::path caseDir = workDir / std::to_string(i);
      outcomes[i] = runCase(*cases[i], options, caseDir);
      // The overload with an error code is used so that a failed removal does not throw: an
      // exception that leaves a thread ends the whole program.
      std::error_code ignored;
      fs::remove_all(caseDir, ignored);
      if (options.verbose) {
        const Outcome& outcome = outcomes[i];
        // Held until the log is out, so that the lines of cases finishing together do not mix.
        // Verbose output comes in order of completion, not of the catalog.
        std::lock_guard lock(printing);
        std::printf("%s %s %s", outcome.passed ? "PASS" : "FAIL", cases[i]->test.id.c_str(),
                    cases[i]->file.c_str());
        if (!outcome.passed) {
          std::printf(" %s: %s", outcome.kind.c_str(),
                      relativeToSuite(outcome.detail, suitePrefix).c_str());
        }
        std::printf("\n%s", outcome.log.c_str());
        std::fflush(stdout);
      }
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned j = 0; j < options.jobs; ++j) {
    workers.emplace_back(work);
  }
  // Has to happen before outcomes is returned, since the workers still write to it and use the
  // other locals by reference.
  workers.clear();  // joins
  return outcomes;
}

// Counts of the chosen cases in one group, or in all. Each case adds one to applicable and one to
// exactly one of the other three.
struct GroupFigures {
  int applicable = 0;
  int passed = 0;
  int failed = 0;
  int known = 0;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option given last without its value matches no branch that needs one and ends in the
    // final else, which refuses the command line.
    bool hasValue = i + 1 < argc;
    if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--ventik" && hasValue) {
      options.ventik = argv[++i];
    } else if (arg == "--suite" && hasValue) {
      options.suiteDir = argv[++i];
    } else if (arg == "--known-failures" && hasValue) {
      options.knownFailuresPath = argv[++i];
    } else if (arg == "--only" && hasValue) {
      options.only.emplace_back(argv[++i]);
    } else if ((arg == "--jobs" || arg == "--timeout") && hasValue) {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      // Refuses trailing characters as in "4x", and also an empty value, which strtol reads as 0.
      // A number too large for long comes back as its maximum and fails the upper limit.
      if (*end != '\0' || value < 1 || value > 3600) {
        return false;
      }
      if (arg == "--jobs") {
        options.jobs = static_cast<unsigned>(value);
      } else {
        options.timeout = std::chrono::seconds(value);
      }
    } else {
      return false;
    }
  }
  return !options.ventik.empty() && !options.suiteDir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, usageText, argv[0]);
    return 2;
  }
  std::error_code error;
  // Made absolute because runProcess needs a path: posix_spawn does not search PATH. A bare
  // "ventik" therefore means the one in the current directory.
  options.ventik = fs::absolute(options.ventik, error).lexically_normal().string();
  fs::path suitePath = fs::absolute(options.suiteDir, error).lexically_normal();
  // For "xmlconf/" the normalized path has an empty file name. Without this step the prefix would
  // end in two slashes and would not match the paths it is meant to shorten.
  if (!suitePath.has_filename()) {
    suitePath = suitePath.parent_path();  // written with a trailing '/'
  }
  const std::string suitePrefix = suitePath.string() + "/";

  std::vector<CatalogTest> tests;
  std::string why;
  if (!readCatalog(suitePrefix + "xmlconf.xml", tests, why)) {
    std::printf("cannot read the catalog: %s\n", why.c_str());
    return 1;
  }
  std::vector<Case> cases;
  std::set<std::string> ids;
  for (CatalogTest& test : tests) {
    if (!applicable(test)) {
      continue;
    }
    // IDs have to be unique because the known failures are looked up by ID.
    if (!ids.insert(test.id).second) {
      std::printf("the catalog has two applicable cases with ID %s\n", test.id.c_str());
      return 1;
    }
    Case c;
    c.namespaces = test.recommendation.starts_with("NS");
    c.mustReject = test.type == "not-wf";
    c.file = relativeToSuite(test.inputPath, suitePrefix);
    // Comes last of the assignments, since the ones above still read the fields of test that this
    // moves away.
    c.test = std::move(test);
    cases.push_back(std::move(c));
  }
  if (!countsAsExpected(cases)) {
    return 1;
  }

  std::map<std::string, std::string> known;
  if (!options.knownFailuresPath.empty() &&
      !readKnownFailures(options.knownFailuresPath, known, why)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  // Checks against all applicable cases and not just the chosen ones, so the full list can be used
  // together with --only. An ID that is misspelt or no longer applies stops the run.
  for (const auto& [id, reason] : known) {
    if (ids.count(id) == 0) {
      std::printf("%s: %s is not an applicable case\n", options.knownFailuresPath.c_str(),
                  id.c_str());
      return 1;
    }
  }

  std::vector<const Case*> chosen;
  for (const Case& c : cases) {
    if (selected(c, options.only)) {
      chosen.push_back(&c);
    }
  }
  std::string workTemplate =
      (fs::temp_directory_path(error) / "ventik-conformance-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and
  // workTemplate holds the real name afterwards.
  if (mkdtemp(workTemplate.data()) == nullptr) {
    std::perror(workTemplate.c_str());
    return 1;
  }
  const fs::path workDir = workTemplate;
  const auto started = std::chrono::steady_clock::now();
  std::vector<Outcome> outcomes = runAll(chosen, options, workDir, suitePrefix);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fs::remove_all(workDir, error);

  // Remembers the groups in the order they first appear, because the map would give them sorted by
  // name.
  std::vector<std::string> groupOrder;
  std::map<std::string, GroupFigures> groups;
  std::vector<size_t> unexpected;
  std::vector<size_t> nowPassing;
  GroupFigures total;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Case& c = *chosen[i];
    if (groups.count(c.test.group) == 0) {
      groupOrder.push_back(c.test.group);
    }
    GroupFigures& group = groups[c.test.group];
    const bool listed = known.count(c.test.id) != 0;
    // Selects the counter to raise, so that the loop below can update the group and the total
    // alike. A listed case that passes counts as passed here and is also noted in nowPassing.
    int GroupFigures::*column = &GroupFigures::passed;
    if (!outcomes[i].passed) {
      column = listed ? &GroupFigures::known : &GroupFigures::failed;
    }
    for (GroupFigures* figures : {&group, &total}) {
      ++figures->applicable;
      ++(figures->*column);
    }
    if (!outcomes[i].passed && !listed) {
      unexpected.push_back(i);
    } else if (outcomes[i].passed && listed) {
      nowPassing.push_back(i);
    }
  }

  std::printf("W3C XML conformance suite, %zu of %zu applicable cases, %.1f s with %u jobs\n",
              chosen.size(), cases.size(), seconds, options.jobs);
  std::printf("%-28s %10s %7s %7s %7s\n", "group", "applicable", "passed", "failed", "known");
  for (const std::string& name : groupOrder) {
    const GroupFigures& g = groups[name];
    std::printf("%-28s %10d %7d %7d %7d\n", name.c_str(), g.applicable, g.passed, g.failed,
                g.known);
  }
  std::printf("%-28s %10d %7d %7d %7d\n", "all", total.applicable, total.passed, total.failed,
              total.known);

  if (!unexpected.empty()) {
    // A stable sort keeps the cases in catalog order within each kind of failure.
    std::stable_sort(unexpected.begin(), unexpected.end(),
                     [&](size_t a, size_t b) { return outcomes[a].kind < outcomes[b].kind; });
    std::map<std::string, int> byKind;
    for (size_t i : unexpected) {
      ++byKind[outcomes[i].kind];
    }
    std::printf("\n%zu unexpected failures:", unexpected.size());
    for (const auto& [kind, count] : byKind) {
      std::printf(" %s %d;", kind.c_str(), count);
    }
    std::printf("\n");
    for (size_t i : unexpected) {
      std::printf("  %s %s %s: %s\n", chosen[i]->test.id.c_str(), chosen[i]->file.c_str(),
                  outcomes[i].kind.c_str(),
                  relativeToSuite(outcomes[i].detail, suitePrefix).c_str());
    }
  }
  if (!nowPassing.empty()) {
    std::printf("\n%zu cases in %s now pass; take them off the list:\n", nowPassing.size(),
                options.knownFailuresPath.c_str());
    for (size_t i : nowPassing) {
      std::printf("  %s %s\n", chosen[i]->test.id.c_str(), chosen[i]->file.c_str());
    }
  }
  // A listed case that passes fails the run too, which keeps the list from going stale. Listed
  // cases left out by --only were not run and have no effect.
  const bool passed = unexpected.empty() && nowPassing.empty();
  std::printf("\n%s\n", passed ? "PASSED" : "FAILED");
  return passed ? 0 : 1;
}
