/* Program tests: each runs the built ventik in a fresh temporary directory, as
 * a user would, and checks its exit status, standard output, standard error
 * and output files. */

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Running ventik

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdinText{};   // written to a file that becomes standard input
  std::string stdinFile{};   // instead: this file of the work directory
  std::string stdoutFile{};  // instead of capturing: standard output goes here
  std::string fault{};       // VENTIK_FAULT, for the fault-injecting build
  std::string argv0 = "ventik";
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

/* A fresh directory per test: work/ is ventik's current directory, the
 * captured streams live beside it. */
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "ventik-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path path(const std::string& relative) const { return work_ / relative; }
  std::string absolute(const std::string& relative) const { return path(relative).string(); }

  /* A path ending in '/' makes a directory. */
  void write(const std::string& relative, const std::string& content = "") const {
    if (relative.back() == '/')
      fs::create_directories(path(relative));
    else
      writeFile(path(relative), content);
  }
  void symlink(const std::string& target, const std::string& relative) const {
    fs::create_directories(path(relative).parent_path());
    fs::create_symlink(target, path(relative));
  }
  std::string read(const std::string& relative) const { return readFile(path(relative)); }
  /* True for a dangling symbolic link too. */
  bool exists(const std::string& relative) const {
    return fs::exists(fs::symlink_status(path(relative)));
  }

  Outcome run(const std::vector<std::string>& args, const RunOptions& options = {},
              const char* binary = VENTIK_BINARY) const {
    fs::path in = root_ / "stdin";
    if (options.stdinFile.empty())
      writeFile(in, options.stdinText);
    else
      in = path(options.stdinFile);
    fs::path out = options.stdoutFile.empty() ? root_ / "stdout" : fs::path(options.stdoutFile);
    fs::path err = root_ / "stderr";

    std::vector<std::string> strings{options.argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work_.c_str()) != 0 || !redirect(0, in, O_RDONLY) ||
          !redirect(1, out, O_WRONLY | O_CREAT | O_TRUNC) ||
          !redirect(2, err, O_WRONLY | O_CREAT | O_TRUNC))
        _exit(126);
      if (options.fault.empty())
        unsetenv("VENTIK_FAULT");
      else
        setenv("VENTIK_FAULT", options.fault.c_str(), 1);
      execv(binary, argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    outcome.out = options.stdoutFile.empty() ? readFile(out) : "";
    outcome.err = readFile(err);
    return outcome;
  }

 private:
  static bool redirect(int fd, const fs::path& path, int flags) {
    int opened = open(path.c_str(), flags, 0644);
    return opened >= 0 && dup2(opened, fd) == fd && close(opened) == 0;
  }

  fs::path root_;
  fs::path work_;
};

// ---------------------------------------------------------------------------
// Expected texts

/* Exact text, or an ECMAScript regular expression that must match it whole. */
struct Expect {
  Expect(const char* exact) : text(exact) {}
  Expect(std::string exact) : text(std::move(exact)) {}
  static Expect matching(std::string regex) {
    Expect expect(std::move(regex));
    expect.isPattern = true;
    return expect;
  }
  std::string text;
  bool isPattern = false;
};

void expectText(const Expect& expected, const std::string& actual, const char* what) {
  if (expected.isPattern)
    EXPECT_TRUE(std::regex_match(actual, std::regex(expected.text)))
        << what << " is \"" << actual << "\", expected to match \"" << expected.text << "\"";
  else
    EXPECT_EQ(actual, expected.text) << what;
}

/* text as a regular expression that matches just itself. */
std::string quoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string message(XML_Error code) { return XML_ErrorString(code); }

/* The parse-error line of a document. */
std::string report(const std::string& name, int line, int column, XML_Error code) {
  return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message(code) +
         "\n";
}

/* The same line as a pattern, for positions that the library decides. */
std::string reportAnywhere(const std::string& name, XML_Error code) {
  return quoted(name) + ":[0-9]+:[0-9]+: " + quoted(message(code)) + "\n";
}

/* What perror writes for a failed system call. */
std::string systemError(const std::string& name, int errnum) {
  return name + ": " + strerror(errnum) + "\n";
}

std::string usageLine(const std::string& prog) {
  return "usage: " + prog +
         " [-n] [-p] [-r] [-s] [-w] [-x] [-d output-dir] [-e encoding] file ...\n";
}

// ---------------------------------------------------------------------------
// Table-driven cases

struct Case {
  std::string name{};
  std::vector<std::pair<std::string, std::string>> files{};  // path, content; "dir/" a directory
  std::vector<std::string> args{};
  std::string stdinText{};
  int status = 0;
  Expect out = "";
  Expect err = "";
  std::vector<std::pair<std::string, std::optional<std::string>>> outputs{};  // nullopt: absent
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class ProgramCase : public testing::TestWithParam<Case> {};

TEST_P(ProgramCase, BehavesAsDocumented) {
  const Case& c = GetParam();
  Sandbox box;
  for (const auto& [path, content] : c.files) box.write(path, content);
  Outcome run = box.run(c.args, {.stdinText = c.stdinText});
  EXPECT_EQ(run.status, c.status);
  expectText(c.out, run.out, "standard output");
  expectText(c.err, run.err, "standard error");
  for (const auto& [path, content] : c.outputs) {
    if (!content) {
      EXPECT_FALSE(box.exists(path)) << path << " should not exist";
    } else {
      EXPECT_TRUE(box.exists(path)) << path << " should exist";
      EXPECT_EQ(box.read(path), *content) << path;
    }
  }
}

const std::string WELL_FORMED = "<a/>";
const std::string MISMATCHED = "<a></b>";  // mismatched end tag at line 1, column 4

/* Option scanning, the document loop, output paths, exit statuses. */
const Case commandLineCases[] = {
    {.name = "StdinWhenNoDocument", .stdinText = "<s>t</s>"},
    {.name = "StdinFailureEndsWithStatus2",
     .stdinText = MISMATCHED,
     .status = 2,
     .out = report("STDIN", 1, 4, XML_ERROR_TAG_MISMATCH)},
    {.name = "StdinOutputIsNamedSTDIN",
     .files = {{"out/", ""}},
     .args = {"-d", "out"},
     .stdinText = "<s>t</s>",
     .outputs = {{"out/STDIN", "<s>t</s>"}}},
    {.name = "DoubleDashLastReadsStdin",
     .files = {{"out/", ""}},
     .args = {"-d", "out", "--"},
     .stdinText = "<s/>",
     .outputs = {{"out/STDIN", "<s></s>"}}},
    {.name = "DoubleDashThenDashNamedDocument",
     .files = {{"-x.xml", "<x/>"}, {"out/", ""}},
     .args = {"-d", "out", "--", "-x.xml"},
     .outputs = {{"out/-x.xml", "<x></x>"}}},
    {.name = "LoneDashIsUsageError", .args = {"-"}, .status = 2, .err = usageLine("ventik")},
    {.name = "LoneDashAfterOptionIsUsageError",
     .args = {"-x", "-", "doc.xml"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "DAsLastArgumentIsUsageError",
     .args = {"-d"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "EAsLastArgumentIsUsageError",
     .args = {"-x", "-e"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "UnknownLetterIsUsageError",
     .args = {"-q", "doc.xml"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "UpperCaseLetterIsUsageError",
     .args = {"-X", "doc.xml"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "DashInsideGroupIsUsageError",
     .args = {"--x"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "HelpAfterFlagEndsWithStatus0",
     .args = {"-x", "-h", "doc.xml"},
     .err = usageLine("ventik")},
    {.name = "HelpBeforeUnknownLetterEndsWithStatus0",
     .args = {"-h", "-q"},
     .err = usageLine("ventik")},
    {.name = "UnknownLetterBeforeHelpEndsWithStatus2",
     .args = {"-q", "-h"},
     .status = 2,
     .err = usageLine("ventik")},
    {.name = "AttachedOutputDir",
     .files = {{"doc.xml", WELL_FORMED}, {"out/", ""}},
     .args = {"-dout", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a></a>"}}},
    {.name = "OutputDirAfterGroupedLetters",
     .files = {{"doc.xml", "<a>&amp;</a>"}, {"out/", ""}},
     .args = {"-rcd", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>&amp;</a>"}}},
    {.name = "OutputDirAttachedToGroup",
     .files = {{"doc.xml", "<a>&amp;</a>"}, {"out/", ""}},
     .args = {"-cdout", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>&amp;</a>"}}},
    {.name = "OutputDirValueMayBeginWithDash",
     .files = {{"doc.xml", WELL_FORMED}, {"-n/", ""}},
     .args = {"-d", "-n", "doc.xml"},
     .outputs = {{"-n/doc.xml", "<a></a>"}}},
    {.name = "OptionsAfterFirstDocumentAreDocuments",
     .files = {{"a.xml", WELL_FORMED}},
     .args = {"a.xml", "-n"},
     .status = 2,
     .err = systemError("-n", ENOENT)},
    {.name = "LaterOutputTypeWins",
     .files = {{"doc.xml", "<a>&amp;</a>"}, {"out/", ""}},
     .args = {"-m", "-c", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>&amp;</a>"}}},
    {.name = "NoOpHandlersWriteNoFile",
     .files = {{"doc.xml", WELL_FORMED}, {"out/", ""}},
     .args = {"-t", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", std::nullopt}}},
    {.name = "NoOpHandlersFailedDocumentEndsWithStatus2",
     .files = {{"bad.xml", MISMATCHED}, {"good.xml", WELL_FORMED}, {"out/", ""}},
     .args = {"-t", "-d", "out", "bad.xml", "good.xml"},
     .status = 2,
     .out = report("bad.xml", 1, 4, XML_ERROR_TAG_MISMATCH),
     .outputs = {{"out/bad.xml", std::nullopt}, {"out/good.xml", std::nullopt}}},
    {.name = "SameBaseNameSecondReplacesFirst",
     .files = {{"a/doc.xml", "<first/>"}, {"b/doc.xml", "<second/>"}, {"out/", ""}},
     .args = {"-d", "out", "a/doc.xml", "b/doc.xml"},
     .outputs = {{"out/doc.xml", "<second></second>"}}},
    {.name = "DocumentNameEndingInSlashCannotBeOutput",
     .files = {{"dir/", ""}, {"out/", ""}, {"doc.xml", WELL_FORMED}},
     .args = {"-d", "out", "dir/", "doc.xml"},
     .status = 1,
     .err = systemError("out/", EISDIR),
     .outputs = {{"out/doc.xml", std::nullopt}}},
    {.name = "MissingOutputDirEndsWithStatus1",
     .files = {{"doc.xml", WELL_FORMED}, {"second.xml", MISMATCHED}},
     .args = {"-d", "nodir", "doc.xml", "second.xml"},
     .status = 1,
     .err = systemError("nodir/doc.xml", ENOENT)},
    {.name = "WithoutOutputEveryDocumentIsCheckedThenStatus2",
     .files = {{"bad.xml", MISMATCHED},
               {"good.xml", WELL_FORMED},
               {"bad2.xml", "<a b='1' b='2'/>"}},
     .args = {"bad.xml", "good.xml", "bad2.xml"},
     .status = 2,
     .out = report("bad.xml", 1, 4, XML_ERROR_TAG_MISMATCH) +
            report("bad2.xml", 1, 10, XML_ERROR_DUPLICATE_ATTRIBUTE)},
    {.name = "SyntaxErrorsSayWhatIsWrong",
     .files = {{"unquoted.xml", "<a x=1/>"}, {"decl.xml", "<?xml version='1.0'?\x01><a/>"}},
     .args = {"unquoted.xml", "decl.xml"},
     .status = 2,
     .out = "unquoted.xml:1:6: attribute value not quoted\ndecl.xml:1:21: invalid character\n"},
    {.name = "SyntaxErrorsSayWhatIsWrongWhenStreamed",
     .files = {{"unquoted.xml", "<a x=1/>"}, {"decl.xml", "<?xml version='1.0'?\x01><a/>"}},
     .args = {"-r", "unquoted.xml", "decl.xml"},
     .status = 2,
     .out = "unquoted.xml:1:6: attribute value not quoted\ndecl.xml:1:21: invalid character\n"},
    {.name = "EveryDocumentPassingEndsWithStatus0",
     .files = {{"one.xml", WELL_FORMED}, {"two.xml", "<b>t</b>"}},
     .args = {"one.xml", "two.xml"}},
    {.name = "WithOutputFirstFailureEndsTheRun",
     .files = {{"first.xml", WELL_FORMED}, {"bad.xml", MISMATCHED}, {"out/", ""}},
     .args = {"-d", "out", "first.xml", "bad.xml", "never.xml"},
     .status = 2,
     .out = report("bad.xml", 1, 4, XML_ERROR_TAG_MISMATCH),
     .outputs = {{"out/first.xml", "<a></a>"}, {"out/bad.xml", std::nullopt}}},
    {.name = "UnreadableDocumentFailsTheRun",
     .files = {{"good.xml", WELL_FORMED}},
     .args = {"missing.xml", "good.xml"},
     .status = 2,
     .err = systemError("missing.xml", ENOENT)},
    {.name = "ForcedEncodingOverridesDeclaration",
     .files = {{"doc.xml", "<?xml version='1.0' encoding='UTF-8'?><a>\xE9</a>"}, {"out/", ""}},
     .args = {"-e", "ISO-8859-1", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>\xC3\xA9</a>"}}},
    {.name = "WithoutForcedEncodingLatin1ByteIsInvalid",
     .files = {{"doc.xml", "<a>\xE9</a>"}},
     .args = {"doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_INVALID_BYTES))},
    {.name = "AttachedEncoding",
     .files = {{"doc.xml", "<a>\xE9</a>"}, {"out/", ""}},
     .args = {"-eISO-8859-1", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>\xC3\xA9</a>"}}},
};
INSTANTIATE_TEST_SUITE_P(CommandLine, ProgramCase, testing::ValuesIn(commandLineCases), caseName);

/* Normalized output. */
const Case normalizedCases[] = {
    {.name = "WorkedExample",
     .files = {{"doc.xml", "<doc z=\"1\" a=\"x&lt;y\">A&amp;B\n<e/></doc><?pi d?>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<doc a=\"x&lt;y\" z=\"1\">A&amp;B&#10;<e></e></doc><?pi d?>"}}},
    {.name = "AttributesInByteOrder",
     .files = {{"doc.xml", "<a b='1' B='2' a1='3' a='4'/>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a B=\"2\" a=\"4\" a1=\"3\" b=\"1\"></a>"}}},
    {.name = "EmptyValueAndSingleAttribute",
     .files = {{"doc.xml", "<a x=''><b y='1'/></a>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a x=\"\"><b y=\"1\"></b></a>"}}},
    {.name = "MarkupCharactersEscapedApostropheNot",
     .files = {{"doc.xml", "<a q='\"&amp;&lt;>&apos;'>\"&amp;&lt;>'</a>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a q=\"&quot;&amp;&lt;&gt;'\">&quot;&amp;&lt;&gt;'</a>"}}},
    {.name = "TabLineFeedCarriageReturnAsNumbers",
     .files = {{"doc.xml", "<a t='&#9;&#10;&#13;' s='x\ty\nz'>&#9;&#13;\r\nb\rc</a>"},
               {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a s=\"x y z\" t=\"&#9;&#10;&#13;\">&#9;&#13;&#10;b&#10;c</a>"}}},
    {.name = "NonAsciiBytesUnchanged",
     .files = {{"doc.xml", "<\xC3\xA9 \xC3\xA0='\xE4\xB8\xAD'>\xF0\x9F\x98\x80</\xC3\xA9>"},
               {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml",
                  "<\xC3\xA9 \xC3\xA0=\"\xE4\xB8\xAD\">\xF0\x9F\x98\x80</\xC3\xA9>"}}},
    {.name = "ProcessingInstructions",
     .files = {{"doc.xml", "<?first?><a><?empty?><?lines x\ny?></a><?last  z ?>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<?first ?><a><?empty ?><?lines x\ny?></a><?last z ?>"}}},
    {.name = "OnlyElementsTextAndPIsReachTheFile",
     .files = {{"doc.xml",
                "<?xml version=\"1.0\"?>\n<!-- head -->\n<a><!--x--><![CDATA[<&>]]></a>\n"},
               {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>&lt;&amp;&gt;</a>"}}},
    {.name = "Utf16DocumentGivesUtf8",
     .files = {{"doc.xml", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18)}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>\xC3\xA9</a>"}}},
    {.name = "FailedDocumentLeavesNoFile",
     .files = {{"doc.xml", "<a>text<b></a>"}, {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .status = 2,
     .out = report("doc.xml", 1, 11, XML_ERROR_TAG_MISMATCH),
     .outputs = {{"out/doc.xml", std::nullopt}}},
};
INSTANTIATE_TEST_SUITE_P(Normalized, ProgramCase, testing::ValuesIn(normalizedCases), caseName);

/* Copy output. */
const std::string COPY_DOCUMENT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- head -->\n<?pi  data ?>\r\n"
    "<r  b='1' a=\"&lt;\">t&amp;x&#65;<![CDATA[<&>]]><e/><!--c--></r>\n";

const Case copyCases[] = {
    {.name = "CopiesEveryByte",
     .files = {{"doc.xml", COPY_DOCUMENT}, {"out/", ""}},
     .args = {"-c", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", COPY_DOCUMENT}}},
    {.name = "StreamedCopyEqualsMappedCopy",
     .files = {{"doc.xml", COPY_DOCUMENT}, {"out/", ""}},
     .args = {"-c", "-r", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", COPY_DOCUMENT}}},
    {.name = "ByteOrderMarkLeftOut",
     .files = {{"doc.xml", "\xEF\xBB\xBF<r>\xC3\xA9</r>"}, {"out/", ""}},
     .args = {"-c", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<r>\xC3\xA9</r>"}}},
    {.name = "NamespaceAwareCopyAfterC",
     .files = {{"doc.xml", "<p:a xmlns:p='urn:p' p:b='1'/>"}, {"out/", ""}},
     .args = {"-c", "-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<p:a xmlns:p='urn:p' p:b='1'/>"}}},
    {.name = "FailedCopyLeavesNoFile",
     .files = {{"doc.xml", "<r>"}, {"out/", ""}},
     .args = {"-c", "-d", "out", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNCLOSED_ELEMENT)),
     .outputs = {{"out/doc.xml", std::nullopt}}},
};
INSTANTIATE_TEST_SUITE_P(Copy, ProgramCase, testing::ValuesIn(copyCases), caseName);

/* Reading documents, mapped and streamed. */
std::vector<Case> readingCases() {
  std::vector<Case> cases = {
      {.name = "EmptyFileMapped",
       .files = {{"empty.xml", ""}},
       .args = {"empty.xml"},
       .status = 2,
       .out = Expect::matching(reportAnywhere("empty.xml", XML_ERROR_NO_ELEMENTS))},
      {.name = "EmptyFileStreamed",
       .files = {{"empty.xml", ""}},
       .args = {"-r", "empty.xml"},
       .status = 2,
       .out = Expect::matching(reportAnywhere("empty.xml", XML_ERROR_NO_ELEMENTS))},
      {.name = "EmptyStdin",
       .status = 2,
       .out = Expect::matching(reportAnywhere("STDIN", XML_ERROR_NO_ELEMENTS))},
      {.name = "DirectoryMappedIsNotRegular",
       .files = {{"dir/", ""}},
       .args = {"dir"},
       .status = 2,
       .err = "dir: not a regular file\n"},
      {.name = "DirectoryStreamedFailsToRead",
       .files = {{"dir/", ""}},
       .args = {"-r", "dir"},
       .status = 2,
       .err = systemError("dir", EISDIR)},
      {.name = "MissingFileMapped",
       .args = {"missing.xml"},
       .status = 2,
       .err = systemError("missing.xml", ENOENT)},
      {.name = "MissingFileStreamed",
       .args = {"-r", "missing.xml"},
       .status = 2,
       .err = systemError("missing.xml", ENOENT)},
      {.name = "DeviceMappedIsNotRegular",
       .args = {"/dev/null"},
       .status = 2,
       .err = "/dev/null: not a regular file\n"},
      {.name = "DeviceStreamedIsRead",
       .args = {"-r", "/dev/null"},
       .status = 2,
       .out = Expect::matching(reportAnywhere("/dev/null", XML_ERROR_NO_ELEMENTS))},
      {.name = "LineEndSplitAcrossReads",
       .files = {{"doc.xml", "<a>" + std::string(8188, 'x') + "\r\n</a>"}, {"out/", ""}},
       .args = {"-r", "-d", "out", "doc.xml"},
       .outputs = {{"out/doc.xml", "<a>" + std::string(8188, 'x') + "&#10;</a>"}}},
  };
  /* Sizes around the read chunk of streamed reading, in both modes. */
  for (size_t size : {8191, 8192, 8193, 16384}) {
    std::string document = "<a>" + std::string(size - 7, 'x') + "</a>";
    for (bool streamed : {false, true}) {
      Case c{.name = (streamed ? "Streamed" : "Mapped") + std::to_string(size) + "Bytes",
             .files = {{"doc.xml", document}, {"out/", ""}},
             .args = {"-d", "out", "doc.xml"},
             .outputs = {{"out/doc.xml", document}}};
      if (streamed) c.args.insert(c.args.begin(), "-r");
      cases.push_back(c);
    }
  }
  /* Documents named in directories, several in a row in one of them, one of
   * the same name in another, and back: each report must come from the file
   * that was named, whose errors all stand at other places. */
  for (bool streamed : {false, true}) {
    Case c{
        .name = (streamed ? "Streamed" : "Mapped") + std::string("DocumentsAcrossDirectories"),
        .files = {{"d/a.xml", MISMATCHED},
                  {"d/b.xml", WELL_FORMED},
                  {"d/c.xml", " " + MISMATCHED},
                  {"e/a.xml", "\n\n" + MISMATCHED},
                  {"e/f/a.xml", "\n" + MISMATCHED}},
        .args = {"d/a.xml", "d/b.xml", "d/c.xml", "e/a.xml", "e/f/a.xml", "e/a.xml",
                 "d/missing.xml", "d/a.xml", "d/missing.xml", "e/../d/c.xml", "e/../d/a.xml", "d/"},
        .status = 2,
        .out = report("d/a.xml", 1, 4, XML_ERROR_TAG_MISMATCH) +
               report("d/c.xml", 1, 5, XML_ERROR_TAG_MISMATCH) +
               report("e/a.xml", 3, 4, XML_ERROR_TAG_MISMATCH) +
               report("e/f/a.xml", 2, 4, XML_ERROR_TAG_MISMATCH) +
               report("e/a.xml", 3, 4, XML_ERROR_TAG_MISMATCH) +
               report("d/a.xml", 1, 4, XML_ERROR_TAG_MISMATCH) +
               report("e/../d/c.xml", 1, 5, XML_ERROR_TAG_MISMATCH) +
               report("e/../d/a.xml", 1, 4, XML_ERROR_TAG_MISMATCH),
        .err = systemError("d/missing.xml", ENOENT) + systemError("d/missing.xml", ENOENT) +
               (streamed ? systemError("d/", EISDIR) : "d/: not a regular file\n")};
    if (streamed) c.args.insert(c.args.begin(), "-r");
    cases.push_back(c);
  }
  /* Names in a directory whose name is longer than any path may be. */
  const std::string longDirectory = std::string(5000, 'd') + "/";
  cases.push_back({.name = "DocumentsInTooLongADirectory",
                   .args = {longDirectory + "a.xml", longDirectory + "b.xml"},
                   .status = 2,
                   .err = systemError(longDirectory + "a.xml", ENAMETOOLONG) +
                          systemError(longDirectory + "b.xml", ENAMETOOLONG)});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Reading, ProgramCase, testing::ValuesIn(readingCases()), caseName);

/* Code pages: the library knows those of real documents, ventik's service
 * none, so -w changes nothing for the names the library lacks. */
const std::string WINDOWS_DOCUMENT = "<?xml version='1.0' encoding='windows-9999'?><a>\x80</a>";

const Case codePageCases[] = {
    {.name = "WindowsEncodingUnknownWithoutW",
     .files = {{"doc.xml", WINDOWS_DOCUMENT}},
     .args = {"doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNKNOWN_ENCODING))},
    {.name = "WindowsEncodingUnknownWithW",
     .files = {{"doc.xml", WINDOWS_DOCUMENT}, {"out/", ""}},
     .args = {"-w", "-d", "out", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNKNOWN_ENCODING)),
     .outputs = {{"out/doc.xml", std::nullopt}}},
    {.name = "UpperCaseWindowsEncodingUnknownWithW",
     .files = {{"doc.xml", "<?xml version='1.0' encoding='WINDOWS-9999'?><a/>"}},
     .args = {"-w", "-r", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNKNOWN_ENCODING))},
    {.name = "ForcedWindowsEncodingUnknownWithW",
     .files = {{"doc.xml", WELL_FORMED}},
     .args = {"-w", "-e", "Windows-437", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNKNOWN_ENCODING))},
    {.name = "CodePageKnownToTheLibraryNeedsNoW",
     .files = {{"doc.xml", "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>"},
               {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>\xE2\x82\xAC</a>"}}},
    {.name = "WDoesNotDisturbKnownEncodings",
     .files = {{"doc.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>"}, {"out/", ""}},
     .args = {"-w", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a>\xC3\xA9</a>"}}},
};
INSTANTIATE_TEST_SUITE_P(CodePages, ProgramCase, testing::ValuesIn(codePageCases), caseName);

/* Faults mended in ventik that need no special setup. */
const Case mendedCases[] = {
    {.name = "OutputDirIsDocumentDirectory",
     .files = {{"doc.xml", "<keep/>"}},
     .args = {"-d", ".", "doc.xml"},
     .status = 1,
     .err = "./doc.xml: output file would overwrite the document doc.xml\n",
     .outputs = {{"doc.xml", "<keep/>"}}},
    {.name = "OutputDirReachesDocumentByAnotherPath",
     .files = {{"sub/doc.xml", "<keep/>"}, {"first.xml", WELL_FORMED}, {"sub/out/", ""}},
     .args = {"-d", "sub/out/..", "first.xml", "sub/doc.xml", "never.xml"},
     .status = 1,
     .err = "sub/out/../doc.xml: output file would overwrite the document sub/doc.xml\n",
     .outputs = {{"sub/doc.xml", "<keep/>"}, {"sub/first.xml", "<a></a>"}}},
    {.name = "OutputOfAnotherDocumentWithSameNameIsFine",
     .files = {{"a/doc.xml", "<a/>"}, {"b/doc.xml", "<b/>"}},
     .args = {"-d", "b", "a/doc.xml"},
     .outputs = {{"b/doc.xml", "<a></a>"}}},
};
INSTANTIATE_TEST_SUITE_P(Mended, ProgramCase, testing::ValuesIn(mendedCases), caseName);

// ---- Cases that need the library's DTD and entity support ----

/* External entities (-x, -p), in mapped and streamed reading alike. */
std::vector<Case> entityCases() {
  const std::pair<std::string, std::string> withSubset[] = {
      {"a/doc.xml", "<!DOCTYPE d SYSTEM 'dtd/d.dtd'><d>&e;</d>"},
      {"a/dtd/d.dtd", "<!ENTITY e SYSTEM 'e.ent'><!ENTITY % p SYSTEM 'more/p.ent'>%p;"},
      {"a/dtd/e.ent", "<?xml version='1.0' encoding='UTF-8'?><x>&f;</x>"},
      {"a/dtd/more/p.ent", "<!ATTLIST d from CDATA 'p.ent'><!ENTITY f SYSTEM 'f.ent'>"},
      {"a/dtd/more/f.ent", "deep"},
      {"out/", ""}};
  const std::string internalEntity = "<!DOCTYPE d [<!ENTITY e SYSTEM 'sub/e.ent'>]><d>&e;</d>";
  std::vector<Case> cases;
  for (bool streamed : {false, true}) {
    const std::string mode = streamed ? "Streamed" : "Mapped";
    std::vector<Case> modeCases = {
        {.name = "EntitiesResolveAgainstTheirDeclaringEntity" + mode,
         .files = {std::begin(withSubset), std::end(withSubset)},
         .args = {"-p", "-d", "out", "a/doc.xml"},
         .outputs = {{"out/doc.xml", "<d from=\"p.ent\"><x>deep</x></d>"}}},
        {.name = "XLoadsGeneralEntityOnly" + mode,
         .files = {{"a/doc.xml", internalEntity}, {"a/sub/e.ent", "<x y='1'/>"}, {"out/", ""}},
         .args = {"-x", "-d", "out", "a/doc.xml"},
         .outputs = {{"out/doc.xml", "<d><x y=\"1\"></x></d>"}}},
        {.name = "EntityReadInItsOwnEncoding" + mode,
         .files = {{"a/doc.xml", internalEntity},
                   {"a/sub/e.ent", "<?xml version='1.0' encoding='ISO-8859-1'?>\xE9<x/>"},
                   {"out/", ""}},
         .args = {"-x", "-d", "out", "a/doc.xml"},
         .outputs = {{"out/doc.xml", "<d>\xC3\xA9<x></x></d>"}}},
        {.name = "WithoutXEntityIsSkipped" + mode,
         .files = {{"a/doc.xml", internalEntity}, {"out/", ""}},
         .args = {"-d", "out", "a/doc.xml"},
         .outputs = {{"out/doc.xml", "<d></d>"}}},
        {.name = "MissingEntityFailsDocument" + mode,
         .files = {{"a/doc.xml", internalEntity}, {"out/", ""}},
         .args = {"-x", "-d", "out", "a/doc.xml"},
         .status = 2,
         .out = Expect::matching(reportAnywhere("a/doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING)),
         .err = systemError("a/sub/e.ent", ENOENT),
         .outputs = {{"out/doc.xml", std::nullopt}}},
        {.name = "ErrorInsideEntityReportedUnderItsName" + mode,
         .files = {{"a/doc.xml", internalEntity}, {"a/sub/e.ent", "\n<x></y>"}},
         .args = {"-x", "a/doc.xml"},
         .status = 2,
         .out = Expect::matching(quoted(report("a/sub/e.ent", 2, 4, XML_ERROR_TAG_MISMATCH)) +
                                 reportAnywhere("a/doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING))},
        {.name = "EmptySystemIdNamesTheDirectory" + mode,
         .files = {{"a/doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM ''>]><d>&e;</d>"}},
         .args = {"-x", "a/doc.xml"},
         .status = 2,
         .out = Expect::matching(reportAnywhere("a/doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING)),
         .err = streamed ? systemError("a/", EISDIR) : "a/: not a regular file\n"},
        {.name = "StdinEntityRelativeToCurrentDirectory" + mode,
         .files = {{"e.ent", "here"}, {"out/", ""}},
         .args = {"-x", "-d", "out"},
         .stdinText = "<!DOCTYPE d [<!ENTITY e SYSTEM 'e.ent'>]><d>&e;</d>",
         .outputs = {{"out/STDIN", "<d>here</d>"}}},
    };
    for (Case& c : modeCases) {
      if (streamed) c.args.insert(c.args.begin(), "-r");
      cases.push_back(std::move(c));
    }
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Entities, ProgramCase, testing::ValuesIn(entityCases()), caseName);

const std::string EXTERNAL_SUBSET = "<!DOCTYPE r SYSTEM 'r.dtd'><r/>";

/* -s, -p and the DTD in normalized and copy output. */
const Case dtdCases[] = {
    {.name = "AttributeDefaultsInNormalizedOutput",
     .files = {{"doc.xml", "<!DOCTYPE a [<!ATTLIST a d CDATA 'z' t NMTOKENS ' x  y '>]><a b='1'/>"},
               {"out/", ""}},
     .args = {"-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a b=\"1\" d=\"z\" t=\"x y\"></a>"}}},
    {.name = "PLoadsExternalSubsetDefaults",
     .files = {{"doc.xml", EXTERNAL_SUBSET}, {"r.dtd", "<!ATTLIST r d CDATA 'ext'>"}, {"out/", ""}},
     .args = {"-p", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<r d=\"ext\"></r>"}}},
    {.name = "XAloneSkipsExternalSubset",
     .files = {{"doc.xml", EXTERNAL_SUBSET}, {"r.dtd", "<!ATTLIST r d CDATA 'ext'>"}, {"out/", ""}},
     .args = {"-x", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<r></r>"}}},
    {.name = "StandaloneRequiredRefusesExternalSubset",
     .files = {{"doc.xml", EXTERNAL_SUBSET}},
     .args = {"-s", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_NOT_STANDALONE))},
    {.name = "StandaloneRequiredRefusesParameterEntityReference",
     .files = {{"doc.xml", "<!DOCTYPE r [<!ENTITY % p SYSTEM 'p.ent'>%p;]><r/>"}, {"p.ent", ""}},
     .args = {"-s", "-p", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_NOT_STANDALONE))},
    {.name = "StandaloneDocumentPassesS",
     .files = {{"doc.xml", "<?xml version='1.0' standalone='yes'?>" + EXTERNAL_SUBSET},
               {"r.dtd", ""}},
     .args = {"-s", "-p", "doc.xml"}},
    {.name = "ExternalSubsetWithoutSIsFine",
     .files = {{"doc.xml", EXTERNAL_SUBSET}},
     .args = {"doc.xml"}},
    {.name = "CopyKeepsDeclarationsAndReferences",
     .files = {{"doc.xml",
                "<!DOCTYPE r [\n<!ENTITY e 'v&#38;#38;'>\n<!ATTLIST r d CDATA 'z'>\n]>\n"
                "<r>&e;&#65;</r>"},
               {"out/", ""}},
     .args = {"-c", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml",
                  "<!DOCTYPE r [\n<!ENTITY e 'v&#38;#38;'>\n<!ATTLIST r d CDATA 'z'>\n]>\n"
                  "<r>&e;&#65;</r>"}}},
    {.name = "UndefinedEntityFails",
     .files = {{"doc.xml", "<r>&nope;</r>"}},
     .args = {"doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNDEFINED_ENTITY))},
};
INSTANTIATE_TEST_SUITE_P(Dtd, ProgramCase, testing::ValuesIn(dtdCases), caseName);

// ---- Cases that need the library's namespace support ----

/* Namespace-qualified normalized output. */
const Case namespaceCases[] = {
    {.name = "WorkedExample",
     .files = {{"doc.xml",
                "<e xmlns='urn:x' xmlns:x='urn:x' xmlns:y='urn:y' y:z='1' c='2' x:y='3'/>"},
               {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml",
                  "<n1:e xmlns:n1=\"urn:x\" c=\"2\" n2:y=\"3\" xmlns:n2=\"urn:x\" n3:z=\"1\" "
                  "xmlns:n3=\"urn:y\"></n1:e>"}}},
    {.name = "UnqualifiedElementQualifiedAttribute",
     .files = {{"doc.xml", "<p xmlns:x='urn:x' x:a='v'>t<?pi d?></p>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<p n1:a=\"v\" xmlns:n1=\"urn:x\">t<?pi d?></p>"}}},
    {.name = "NoNamespacesAsPlainNormalized",
     .files = {{"doc.xml", "<a b='1' a='&amp;'>t</a>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<a a=\"&amp;\" b=\"1\">t</a>"}}},
    {.name = "QualifiedElementWithoutAttributes",
     .files = {{"doc.xml", "<x:e xmlns:x='urn:x'/>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<n1:e xmlns:n1=\"urn:x\"></n1:e>"}}},
    {.name = "EveryQualifiedAttributeGetsItsOwnPrefix",
     .files = {{"doc.xml", "<x:e xmlns:x='urn:x' xmlns:y='urn:x' y:b='2' x:a='1'/>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml",
                  "<n1:e xmlns:n1=\"urn:x\" n2:a=\"1\" xmlns:n2=\"urn:x\" n3:b=\"2\" "
                  "xmlns:n3=\"urn:x\"></n1:e>"}}},
    {.name = "UnqualifiedAttributesFirst",
     .files = {{"doc.xml", "<e xmlns:p='urn:a' p:a='2' z='1'/>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<e z=\"1\" n1:a=\"2\" xmlns:n1=\"urn:a\"></e>"}}},
    {.name = "NestedElementsEachDeclareN1",
     .files = {{"doc.xml", "<x:a xmlns:x='urn:1'><y:b xmlns:y='urn:2'/></x:a>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml",
                  "<n1:a xmlns:n1=\"urn:1\"><n1:b xmlns:n1=\"urn:2\"></n1:b></n1:a>"}}},
    {.name = "DefaultNamespaceOnlyForElements",
     .files = {{"doc.xml", "<e xmlns='urn:d' a='1'/>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<n1:e xmlns:n1=\"urn:d\" a=\"1\"></n1:e>"}}},
    {.name = "UriEscaped",
     .files = {{"doc.xml", "<e xmlns='urn:a&amp;b&quot;&lt;c'/>"}, {"out/", ""}},
     .args = {"-n", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<n1:e xmlns:n1=\"urn:a&amp;b&quot;&lt;c\"></n1:e>"}}},
    {.name = "AttachedGroupWithN",
     .files = {{"doc.xml", "<x:e xmlns:x='urn:x'/>"}, {"out/", ""}},
     .args = {"-ndout", "doc.xml"},
     .outputs = {{"out/doc.xml", "<n1:e xmlns:n1=\"urn:x\"></n1:e>"}}},
    {.name = "UnboundPrefixFailsWithN",
     .files = {{"doc.xml", "<p:a/>"}},
     .args = {"-n", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNBOUND_PREFIX))},
    {.name = "CAfterNCopiesWithPlainParser",
     .files = {{"doc.xml", "<p:a/>"}, {"out/", ""}},
     .args = {"-n", "-c", "-d", "out", "doc.xml"},
     .outputs = {{"out/doc.xml", "<p:a/>"}}},
    {.name = "NAfterCCopiesWithNamespaceParser",
     .files = {{"doc.xml", "<p:a/>"}, {"out/", ""}},
     .args = {"-c", "-n", "-d", "out", "doc.xml"},
     .status = 2,
     .out = Expect::matching(reportAnywhere("doc.xml", XML_ERROR_UNBOUND_PREFIX)),
     .outputs = {{"out/doc.xml", std::nullopt}}},
};
INSTANTIATE_TEST_SUITE_P(Namespaces, ProgramCase, testing::ValuesIn(namespaceCases), caseName);

// ---------------------------------------------------------------------------
// Version report and usage line

class VentikTest : public testing::Test {
 protected:
  Sandbox box;
};

std::string expectedVersionReport() {
  std::string report = std::string("ventik using ") + XML_OstrelVersion() + "\n";
  const XML_Feature* features = XML_GetFeatureList();
  if (!features || features[0].feature == XML_FEATURE_END) return report;
  for (const XML_Feature* f = features; f->feature != XML_FEATURE_END; ++f) {
    report += (f == features ? "" : ", ") + std::string(f->name);
    if (f->value != 0) report += "=" + std::to_string(f->value);
  }
  return report + "\n";
}

TEST_F(VentikTest, VersionReportShowsProgramNameWithoutDirectory) {
  for (const char* argv0 : {"ventik", "/usr/local/bin/ventik", "./ventik"}) {
    Outcome run = box.run({"-v", "doc.xml"}, {.argv0 = argv0});
    EXPECT_EQ(run.status, 0) << argv0;
    EXPECT_EQ(run.out, expectedVersionReport()) << argv0;
    EXPECT_EQ(run.err, "") << argv0;
  }
}

TEST_F(VentikTest, VersionReportNamesTheLibrary) {
  Outcome run = box.run({"-v"});
  EXPECT_TRUE(std::regex_match(run.out, std::regex("ventik using ostrel [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                   "[^\n]+\n")))
      << run.out;
}

TEST_F(VentikTest, UsageLineShowsArgv0Unchanged) {
  Outcome run = box.run({"-h"}, {.argv0 = "/opt/tools/ventik"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, usageLine("/opt/tools/ventik"));
}

// ---------------------------------------------------------------------------
// Reading: cases that need more than files

TEST_F(VentikTest, FifoUnderMappedReadingIsNotRegular) {
  ASSERT_EQ(mkfifo(box.absolute("fifo").c_str(), 0600), 0);
  Outcome run = box.run({"fifo"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "fifo: not a regular file\n");
}

/* Documents in many directories, each with an entity from one more, under a
 * limit of a few descriptors: reading one directory after another, and an
 * entity's in the middle of a document's, keeps no descriptor of any. */
TEST_F(VentikTest, DocumentsInManyDirectoriesKeepNoDescriptors) {
  constexpr int DIRECTORIES = 40;
  box.write("ent/e.ent", "text");
  std::string documents;
  for (int i = 0; i < DIRECTORIES; ++i) {
    std::string directory = "d" + std::to_string(i) + "/";
    box.write(directory + "a.xml", WELL_FORMED);
    box.write(directory + "b.xml", "<!DOCTYPE b [<!ENTITY e SYSTEM '../ent/e.ent'>]><b>&e;</b>");
    documents += " " + directory + "a.xml " + directory + "b.xml " + directory + "a.xml";
  }
  for (const char* mode : {"-x", "-xr"}) {
    std::string command =
        std::string("ulimit -n 12 && exec ") + VENTIK_BINARY + " " + mode + documents;
    Outcome run = box.run({"-c", command}, {}, "/bin/sh");
    EXPECT_EQ(run.status, 0) << mode;
    EXPECT_EQ(run.out, "") << mode;
    EXPECT_EQ(run.err, "") << mode;
  }
}

/* Opening an entity never waits for a writer: streamed, an entity from a
 * FIFO without one is empty; mapped, it is refused. timeout ends a run that
 * hangs. */
TEST_F(VentikTest, EntityFromFifoWithoutWriterDoesNotBlock) {
  ASSERT_EQ(mkfifo(box.absolute("fifo").c_str(), 0600), 0);
  box.write("doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM 'fifo'>]><d>&e;</d>");
  box.write("out/");
  struct FifoCase {
    const char* mode;
    int status;
    const char* out;
    const char* err;
    const char* written;  // what out/doc.xml holds; null: no such file
  };
  for (const FifoCase& c : {
           FifoCase{"-xr", 0, "", "", "<d></d>"},
           FifoCase{"-x", 2, "doc.xml:1:44: error in external entity\n",
                    "fifo: not a regular file\n", nullptr},
       }) {
    Outcome run =
        box.run({"10", VENTIK_BINARY, c.mode, "-d", "out", "doc.xml"}, {}, "/usr/bin/timeout");
    EXPECT_EQ(run.status, c.status) << c.mode;
    EXPECT_EQ(run.out, c.out) << c.mode;
    EXPECT_EQ(run.err, c.err) << c.mode;
    EXPECT_EQ(box.exists("out/doc.xml"), c.written != nullptr) << c.mode;
    if (c.written) {
      EXPECT_EQ(box.read("out/doc.xml"), c.written) << c.mode;
    }
  }
}

TEST_F(VentikTest, AbsoluteSystemIdIsUsedUnchanged) {
  box.write("elsewhere/e.ent", "abs");
  box.write("a/doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM '" + box.absolute("elsewhere/e.ent") +
                             "'>]><d>&e;</d>");
  box.write("out/");
  for (const char* mode : {"-x", "-xr"}) {
    Outcome run = box.run({mode, "-d", "out", "a/doc.xml"});
    EXPECT_EQ(run.status, 0) << mode << run.out << run.err;
    EXPECT_EQ(box.read("out/doc.xml"), "<d>abs</d>") << mode;
  }
}

/* A system identifier is a URI reference: file: URIs on this host name
 * their path, and percent-escapes are decoded, relative or not. */
TEST_F(VentikTest, FileUrisAndPercentEscapesNameLocalFiles) {
  box.write("dir name/e.ent", "uri");
  box.write("a/sub/e.ent", "rel");
  box.write("out/");
  const std::string dir = box.absolute("dir name");
  const std::string escapedDir = std::regex_replace(dir, std::regex(" "), "%20");
  const struct {
    std::string systemId;
    const char* text;
  } cases[] = {
      {"file://" + escapedDir + "/e.ent", "uri"},
      {"file://localhost" + escapedDir + "/e%2Eent", "uri"},
      {"FILE://LocalHost" + escapedDir + "/e.ent", "uri"},
      {"file:" + escapedDir + "/e.ent", "uri"},
      {escapedDir + "/%65.ent", "uri"},
      {"sub/e%2eent", "rel"},
      {"file:sub/e.ent", "rel"},
  };
  for (const auto& c : cases) {
    box.write("a/doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM '" + c.systemId + "'>]><d>&e;</d>");
    for (const char* mode : {"-x", "-xr"}) {
      SCOPED_TRACE(std::string(mode) + " " + c.systemId);
      Outcome run = box.run({mode, "-d", "out", "a/doc.xml"});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(box.read("out/doc.xml"), std::string("<d>") + c.text + "</d>");
    }
  }
}

/* Other schemes and other hosts are never fetched: the entity fails. */
TEST_F(VentikTest, RemoteSystemIdsFailTheEntity) {
  box.write("http:/e.ent", "never read");
  for (const std::string systemId :
       {"http://example.org/e.ent", "https://example.org/e.ent", "ftp://example.org/e.ent",
        "http:/e.ent", "file://example.org/e.ent", "file://localhost"}) {
    box.write("doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM '" + systemId + "'>]><d>&e;</d>");
    for (const char* mode : {"-x", "-xr"}) {
      SCOPED_TRACE(std::string(mode) + " " + systemId);
      Outcome run = box.run({mode, "doc.xml"});
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(std::regex_match(
          run.out, std::regex(reportAnywhere("doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING))))
          << run.out;
      EXPECT_EQ(run.err, systemId + ": only local files are read\n");
    }
  }
}

/* utf8 in the C library's encoding `to`, ending in the initial shift state. */
std::string convertText(const std::string& utf8, const char* to) {
  iconv_t converter = iconv_open(to, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 4 + 16, '\0');
  char* input = const_cast<char*>(utf8.data());
  size_t inputLeft = utf8.size();
  char* output = out.data();
  size_t outputLeft = out.size();
  bool converted = iconv(converter, &input, &inputLeft, &output, &outputLeft) != size_t(-1);
  iconv(converter, nullptr, nullptr, &output, &outputLeft);
  iconv_close(converter);
  out.resize(converted ? out.size() - outputLeft : 0);
  return out;
}

/* Documents in legacy and multi-byte encodings give the normalized output of
 * their UTF-8 form, mapped and read in chunks; the text is long enough for
 * characters to fall across the chunk ends. */
TEST_F(VentikTest, DocumentsInEveryEncodingGiveTheOutputOfTheirUtf8Form) {
  const struct {
    const char* declared;
    const char* converter;
    const char* words;
  } forms[] = {
      {"windows-1251", "CP1251", "Привет, мир"}, {"KOI8-R", "KOI8-R", "Привет, мир"},
      {"ISO-8859-7", "ISO-8859-7", "Γειά σου"},  {"Shift_JIS", "SJIS", "日本語のｶﾀｶﾅ"},
      {"EUC-JP", "EUC-JP", "日本語のｶﾀｶﾅ"},      {"ISO-2022-JP", "ISO-2022-JP", "日本語"},
      {"GB18030", "GB18030", "你好 𝄞"},          {"Big5", "BIG5", "你好"},
      {"EUC-KR", "EUC-KR", "안녕하세요"},        {"UTF-32", "UTF-32", "日本 𝄞"},
      {"IBM037", "IBM037", "déjà vu"},
  };
  box.write("out/");
  for (const auto& form : forms) {
    SCOPED_TRACE(form.declared);
    std::string body = "<r a=\"" + std::string(form.words) + "\">";
    for (int i = 0; i < 400; ++i)
      body += std::string("<p n='") + std::to_string(i) + "'>" + form.words + "</p>\n";
    body += "<?pi " + std::string(form.words) + "?><!-- c --></r>";
    const std::string head = "<?xml version='1.0' encoding='" + std::string(form.declared) + "'?>";
    const bool stateful = std::string(form.converter) == "ISO-2022-JP";
    box.write("utf8.xml", "<?xml version='1.0' encoding='UTF-8'?>" + body);
    box.write("doc.xml", stateful ? head + convertText(body, form.converter)
                                  : convertText(head + body, form.converter));
    ASSERT_EQ(box.run({"-d", "out", "utf8.xml"}).status, 0);
    const std::string expected = box.read("out/utf8.xml");
    for (const char* mode : {"-d", "-rd"}) {
      Outcome run = box.run({mode, "out", "doc.xml"});
      EXPECT_EQ(run.status, 0) << mode << run.out << run.err;
      EXPECT_EQ(box.read("out/doc.xml"), expected) << mode;
    }
  }
}

/* A sparse file of more than 2^31 bytes must reach the parser whole, in
 * several calls: its verdict is that of the same bytes in a small file. */
TEST_F(VentikTest, MappedDocumentOf2GiBAndMoreIsParsedLikeAnyOther) {
  const std::string start = "<a/>";  // the NUL byte after it is the error
  box.write("small.xml", start + std::string(1, '\0'));
  box.write("big.xml", start);
  ASSERT_EQ(truncate(box.absolute("big.xml").c_str(), (off_t{1} << 31) + 5), 0);
  Outcome small = box.run({"small.xml"});
  Outcome big = box.run({"big.xml"});
  ASSERT_EQ(small.status, 2);
  ASSERT_EQ(small.out.rfind("small.xml:", 0), 0u) << small.out;
  EXPECT_EQ(big.status, 2);
  EXPECT_EQ(big.out, "big.xml:" + small.out.substr(strlen("small.xml:")));
  EXPECT_EQ(big.err, "");
}

/* A document of exactly size bytes: "<d>", lines "<p>0123456789</p>", then a
 * last line of 'y's that ends with tail. */
std::string documentOfSize(size_t size, const std::string& tail, int* lastLine, int* tailColumn) {
  const std::string start = "<d>\n", line = "<p>0123456789</p>\n";
  const size_t lines = (size - start.size() - tail.size()) / line.size();
  const size_t padding = size - start.size() - tail.size() - lines * line.size();
  std::string document = start;
  for (size_t i = 0; i < lines; ++i) document += line;
  document += std::string(padding, 'y') + tail;
  *lastLine = static_cast<int>(lines) + 2;
  *tailColumn = static_cast<int>(padding) + 1;
  return document;
}

/* Small files are read rather than mapped: on either side of that limit,
 * mapped reading gives what streamed reading gives, output and reports alike. */
TEST_F(VentikTest, MappedAndStreamedReadingAgreeOnEverySize) {
  box.write("mapped/");
  box.write("streamed/");
  for (const size_t size : {100, 4096, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(size);
    int line = 0, column = 0;
    box.write("good.xml", documentOfSize(size, "<x/></d>", &line, &column));
    box.write("bad.xml", documentOfSize(size, "<x></d>", &line, &column));
    ASSERT_EQ(fs::file_size(box.path("bad.xml")), size);
    for (const auto& [args, directory] :
         {std::pair<std::vector<std::string>, std::string>{{}, "mapped"}, {{"-r"}, "streamed"}}) {
      SCOPED_TRACE(directory);
      std::vector<std::string> good = args, bad = args;
      good.insert(good.end(), {"-d", directory, "good.xml"});
      bad.emplace_back("bad.xml");
      Outcome run = box.run(good);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "");
      run = box.run(bad);
      EXPECT_EQ(run.status, 2);
      /* The mismatched end tag "</d>" comes 3 columns into the tail. */
      EXPECT_EQ(run.out, report("bad.xml", line, column + 3, XML_ERROR_TAG_MISMATCH));
      EXPECT_EQ(run.err, "");
    }
    EXPECT_GT(box.read("mapped/good.xml").size(), size / 2);
    EXPECT_EQ(box.read("mapped/good.xml"), box.read("streamed/good.xml"));
  }
}

/* A sysfs attribute is a regular file that cannot be mapped: being small, it
 * is read, so mapped reading treats it as streamed reading does. */
TEST_F(VentikTest, SmallFileThatCannotBeMappedIsReadLikeAnyOther) {
  const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(attribute.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << attribute;
  Outcome mapped = box.run({attribute});
  Outcome streamed = box.run({"-r", attribute});
  EXPECT_EQ(mapped.err, "");
  EXPECT_EQ(mapped.status, streamed.status);
  EXPECT_EQ(mapped.out, streamed.out);
  EXPECT_EQ(mapped.err, streamed.err);
}

// ---------------------------------------------------------------------------
// Mended faults: the document itself as output, full disks, lost reports

TEST_F(VentikTest, SymlinkToTheDocumentIsNotOverwritten) {
  box.write("doc.xml", "<keep/>");
  box.symlink("../doc.xml", "out/doc.xml");
  Outcome run = box.run({"-c", "-d", "out", "doc.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "out/doc.xml: output file would overwrite the document doc.xml\n");
  EXPECT_EQ(box.read("doc.xml"), "<keep/>");
}

TEST_F(VentikTest, HardLinkToTheDocumentIsNotOverwritten) {
  box.write("doc.xml", "<keep/>");
  box.write("out/");
  fs::create_hard_link(box.path("doc.xml"), box.path("out/doc.xml"));
  Outcome run = box.run({"-d", "out", "doc.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "out/doc.xml: output file would overwrite the document doc.xml\n");
  EXPECT_EQ(box.read("doc.xml"), "<keep/>");
}

TEST_F(VentikTest, StdinFromTheOutputFileIsNotOverwritten) {
  box.write("out/STDIN", "<keep/>");
  Outcome run = box.run({"-d", "out"}, {.stdinFile = "out/STDIN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "out/STDIN: output file would overwrite the document STDIN\n");
  EXPECT_EQ(box.read("out/STDIN"), "<keep/>");
}

/* The output file is a symbolic link to /dev/full: every write fails. */
TEST_F(VentikTest, OutputOnFullDiskIsRemovedAndEndsWithStatus1) {
  const std::string bigText(100000, 'x');  // more than the output buffer
  const struct {
    const char* name;
    std::string document;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"small normalized", WELL_FORMED, {}, ""},
      {"large normalized", "<a>" + bigText + "</a>", {}, ""},
      {"large normalized streamed", "<a>" + bigText + "</a>", {"-r"}, ""},
      {"meta", WELL_FORMED, {"-m"}, ""},
      {"copy", "<a>" + bigText + "</a>", {"-c"}, ""},
      {"failing document", MISMATCHED, {}, report("doc.xml", 1, 4, XML_ERROR_TAG_MISMATCH)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write("doc.xml", c.document);
    sandbox.write("later.xml", WELL_FORMED);
    sandbox.symlink("/dev/full", "out/doc.xml");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-d", "out", "doc.xml", "later.xml"});
    Outcome run = sandbox.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, systemError("out/doc.xml", ENOSPC));
    EXPECT_FALSE(sandbox.exists("out/doc.xml"));
    EXPECT_FALSE(sandbox.exists("out/later.xml"));
    EXPECT_EQ(sandbox.read("doc.xml"), c.document);
  }
}

TEST_F(VentikTest, VersionReportToFullStdoutEndsWithStatus1) {
  Outcome run = box.run({"-v"}, {.stdoutFile = "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, systemError("STDOUT", ENOSPC));
}

TEST_F(VentikTest, ReportLineToFullStdoutEndsWithStatus1) {
  box.write("bad.xml", MISMATCHED);
  box.write("good.xml", WELL_FORMED);
  Outcome run = box.run({"bad.xml", "bad.xml", "good.xml"}, {.stdoutFile = "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, systemError("STDOUT", ENOSPC));

  box.write("out/");
  run = box.run({"-d", "out", "good.xml", "bad.xml"}, {.stdoutFile = "/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, systemError("STDOUT", ENOSPC));
  EXPECT_FALSE(box.exists("out/bad.xml"));
}

TEST_F(VentikTest, NothingToReportOnFullStdoutIsStillSuccess) {
  box.write("good.xml", WELL_FORMED);
  Outcome run = box.run({"good.xml"}, {.stdoutFile = "/dev/full"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

/* As under find | xargs -P: several ventik processes write their report lines
 * into one pipe. Each line must arrive whole, never mixed with another's. */
TEST_F(VentikTest, ReportLinesOfConcurrentRunsNeverMix) {
  constexpr int processes = 6;
  constexpr int documentsPerProcess = 100;
  // Long names give each process several pipe buffers' worth of lines.
  std::multiset<std::string> expected;
  std::vector<std::vector<std::string>> names(processes);
  for (int p = 0; p < processes; ++p) {
    for (int d = 0; d < documentsPerProcess; ++d) {
      std::string name = "run" + std::to_string(p) + "-" + std::string(100, 'x') + "-" +
                         std::to_string(d) + ".xml";
      box.write(name, MISMATCHED);
      names[p].push_back(name);
      expected.insert(report(name, 1, 4, XML_ERROR_TAG_MISMATCH));
    }
  }

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    std::vector<char*> argv{const_cast<char*>("ventik")};
    for (std::string& name : names[p]) argv.push_back(name.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(box.path("").c_str()) != 0 || dup2(pipeEnds[1], 1) != 1) _exit(126);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      execv(VENTIK_BINARY, argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  close(pipeEnds[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
  close(pipeEnds[0]);
  for (pid_t pid : children) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2);
  }

  // Every line read is one of the expected lines, and each of those comes once.
  std::vector<std::string> torn;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    auto found = expected.find(line + "\n");
    if (found == expected.end())
      torn.push_back(line);
    else
      expected.erase(found);
  }
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn lines, the first: " << torn.front();
  EXPECT_TRUE(expected.empty()) << expected.size() << " lines missing";
}

// ---------------------------------------------------------------------------
// Failures that only fault injection reaches (the build ventik_faultinject)

Outcome runWithFault(const Sandbox& box, const std::string& fault,
                     const std::vector<std::string>& args, const std::string& stdinText = "") {
  return box.run(args, {.stdinText = stdinText, .fault = fault}, VENTIK_FAULTINJECT_BINARY);
}

TEST_F(VentikTest, FaultInjectionWithoutFaultBehavesAsVentik) {
  box.write("doc.xml", "<a x='1'/>");
  box.write("out/");
  Outcome run = runWithFault(box, "", {"-d", "out", "doc.xml"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.read("out/doc.xml"), "<a x=\"1\"></a>");
}

TEST_F(VentikTest, ParserThatCannotBeCreatedEndsWithStatus1) {
  box.write("one.xml", WELL_FORMED);
  box.write("two.xml", WELL_FORMED);
  box.write("out/");
  const struct {
    const char* fault;
    std::vector<std::string> args;
  } cases[] = {
      {"XML_ParserCreate:1", {"one.xml", "two.xml"}},
      {"XML_ParserCreateNS:1", {"-n", "one.xml"}},
      {"XML_ParserCreate:2", {"-d", "out", "one.xml", "two.xml"}},
  };
  for (const auto& c : cases) {
    Outcome run = runWithFault(box, c.fault, c.args);
    EXPECT_EQ(run.status, 1) << c.fault;
    EXPECT_EQ(run.out, "") << c.fault;
    EXPECT_EQ(run.err, "ventik: out of memory\n") << c.fault;
  }
  EXPECT_EQ(box.read("out/one.xml"), "<a></a>");
  EXPECT_FALSE(box.exists("out/two.xml"));
}

TEST_F(VentikTest, OutputNameThatCannotBeAllocatedEndsWithStatus1) {
  box.write("doc.xml", WELL_FORMED);
  box.write("out/");
  Outcome run = runWithFault(box, "malloc:1", {"-d", "out", "doc.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ventik: out of memory\n");
  EXPECT_FALSE(box.exists("out/doc.xml"));
}

TEST_F(VentikTest, BaseThatCannotBeStoredEndsWithStatus1) {
  box.write("doc.xml", WELL_FORMED);
  Outcome run = runWithFault(box, "XML_SetBase:1", {"doc.xml"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "doc.xml: out of memory");
  run = runWithFault(box, "XML_SetBase:1", {}, WELL_FORMED);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ventik: out of memory");
}

TEST_F(VentikTest, ParserBufferThatCannotBeHadFailsTheDocument) {
  box.write("doc.xml", WELL_FORMED);
  Outcome run = runWithFault(box, "XML_GetBuffer:1", {"-r", "doc.xml"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "doc.xml: out of memory\n");
  run = runWithFault(box, "XML_GetBuffer:2", {}, WELL_FORMED);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ventik: out of memory\n");
}

/* Needs the library's external entities. */
TEST_F(VentikTest, EntityThatCannotBeReadForLackOfMemoryFailsTheDocument) {
  box.write("a/doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM 'e.ent'>]><d>&e;</d>");
  box.write("a/e.ent", "text");
  box.write("e.ent", "wrong file");
  box.write("out/");
  const struct {
    const char* fault;
    std::string err;
  } cases[] = {
      /* resolveSystemId's buffer: the entity fails rather than opening ./e.ent */
      {"malloc:1", "e.ent: out of memory\n"},
      {"XML_ExternalEntityParserCreate:1", "a/e.ent: out of memory\n"},
  };
  for (const char* mode : {"-x", "-xr"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.fault);
      Outcome run = runWithFault(box, c.fault, {mode, "a/doc.xml"});
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(std::regex_match(
          run.out, std::regex(reportAnywhere("a/doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING))))
          << run.out;
      EXPECT_EQ(run.err, c.err);
    }
  }
}

/* A mapped file that another process truncates while it is parsed: the lost
 * bytes are reported as a read error of that file, and the run goes on. */
TEST_F(VentikTest, FileThatShrinksWhileMappedIsReportedAndTheRunGoesOn) {
  /* Large enough to be mapped rather than read. The entity reference comes
   * first, so that the document is parsed on both sides of its entity. */
  std::string elements;
  while (elements.size() < 200000) elements += "<b>text</b>\n";
  box.write("bad.xml", MISMATCHED);
  box.write("out/");
  const std::string shrank = ": file shrank while being read\n";
  const struct {
    const char* fault;
    std::vector<std::string> args;
    Expect out;
    std::string err;
  } cases[] = {
      {"XML_Parse:1",
       {"-t", "big.xml", "bad.xml"},
       report("bad.xml", 1, 4, XML_ERROR_TAG_MISMATCH),
       "big.xml" + shrank},
      /* A failed document ends a run that writes output files. */
      {"XML_Parse:1", {"-d", "out", "big.xml", "bad.xml"}, "", "big.xml" + shrank},
      /* The document shrinks; its entity, mapped and parsed in the meantime, does not. */
      {"XML_Parse:1", {"-x", "a/doc.xml"}, "", "a/doc.xml" + shrank},
      {"XML_Parse:2",
       {"-x", "a/doc.xml"},
       Expect::matching(reportAnywhere("a/doc.xml", XML_ERROR_EXTERNAL_ENTITY_HANDLING)),
       "a/e.ent" + shrank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.fault);
    box.write("big.xml", "<a>" + elements + "</a>");
    box.write("a/doc.xml", "<!DOCTYPE d [<!ENTITY e SYSTEM 'e.ent'>]><d>&e;" + elements + "</d>");
    box.write("a/e.ent", elements);
    Outcome run = runWithFault(box, c.fault, c.args);
    EXPECT_EQ(run.status, 2);
    expectText(c.out, run.out, "standard output");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(box.exists("out/big.xml"));
  EXPECT_FALSE(box.exists("out/bad.xml"));
}

// ---------------------------------------------------------------------------
// Meta output. Locations are checked for their form and order only.

struct Location {
  long byte;
  long nbytes;
  unsigned long line;
  unsigned long col;
};

/* Matches a listing against the expected one, in which each @ stands for a
 * location (with uri="uri" when uri is given); gives the locations found. */
std::vector<Location> matchListing(const std::string& listing, const std::string& expected,
                                   const std::string& uri) {
  const std::string location = (uri.empty() ? "" : " uri=\"" + quoted(uri) + "\"") +
                               " byte=\"([0-9]+)\" nbytes=\"([0-9]+)\" \t\t\t "
                               "line=\"([0-9]+)\" col=\"([0-9]+)\"";
  std::string pattern;
  size_t start = 0;
  for (size_t at; (at = expected.find('@', start)) != std::string::npos; start = at + 1)
    pattern += quoted(expected.substr(start, at - start)) + location;
  pattern += quoted(expected.substr(start));

  std::vector<Location> locations;
  std::smatch match;
  EXPECT_TRUE(std::regex_match(listing, match, std::regex(pattern))) << "listing:\n"
                                                                     << listing << "\nexpected:\n"
                                                                     << expected;
  for (size_t group = 1; group + 3 < match.size(); group += 4)
    locations.push_back({std::stol(match[group]), std::stol(match[group + 1]),
                         std::stoul(match[group + 2]), std::stoul(match[group + 3])});
  return locations;
}

/* Records come in document order. */
void expectInOrder(const std::vector<Location>& locations) {
  for (size_t i = 1; i < locations.size(); ++i) {
    EXPECT_LE(locations[i - 1].byte, locations[i].byte) << "record " << i;
    EXPECT_TRUE(
        locations[i - 1].line < locations[i].line ||
        (locations[i - 1].line == locations[i].line && locations[i - 1].col <= locations[i].col))
        << "record " << i;
  }
}

TEST_F(VentikTest, MetaListsEveryEventWithItsLocation) {
  box.write("doc.xml",
            "<?xml version='1.0'?>\n<r b='x&amp;' a=\"'\"><!--c&lt;--><!----><?p d&amp;?>"
            "<![CDATA[<x>]]>\n<e/></r><?q?>");
  box.write("out/");
  Outcome run = box.run({"-m", "-d", "out", "doc.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<Location> locations = matchListing(box.read("out/doc.xml"),
                                                 "<document>\n"
                                                 "<starttag name=\"r\"@>\n"
                                                 "<attribute name=\"b\" value=\"x&amp;\"/>\n"
                                                 "<attribute name=\"a\" value=\"'\"/>\n"
                                                 "</starttag>\n"
                                                 "<comment data=\"c&amp;lt;\"@/>\n"
                                                 "<comment data=\"\"@/>\n"
                                                 "<pi target=\"p\" data=\"d&amp;amp;\"@/>\n"
                                                 "<startcdata@/>\n"
                                                 "<chars str=\"&lt;x&gt;\"@/>\n"
                                                 "<endcdata@/>\n"
                                                 "<chars str=\"&#10;\"@/>\n"
                                                 "<starttag name=\"e\"@/>\n"
                                                 "<endtag name=\"e\"@/>\n"
                                                 "<endtag name=\"r\"@/>\n"
                                                 "<pi target=\"q\" data=\"\"@/>\n"
                                                 "</document>\n",
                                                 "doc.xml");
  expectInOrder(locations);
  ASSERT_FALSE(locations.empty());
  EXPECT_EQ(locations[0].line, 2u);
  EXPECT_GT(locations[0].nbytes, 0);
}

TEST_F(VentikTest, MetaNameOfBaseIsUnescaped) {
  box.write("a&b.xml", "<r/>");
  box.write("out/");
  Outcome run = box.run({"-m", "-d", "out", "a&b.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  matchListing(box.read("out/a&b.xml"),
               "<document>\n<starttag name=\"r\"@/>\n<endtag name=\"r\"@/>\n</document>\n",
               "a&b.xml");
}

TEST_F(VentikTest, MetaOfFailedDocumentEndsWithEndRecord) {
  /* The output file is a link to a file elsewhere: removing the output
   * removes the link and leaves what was written. */
  box.write("doc.xml", "<r>text<e></r>");
  box.write("captured");
  box.symlink("../captured", "out/doc.xml");
  Outcome run = box.run({"-m", "-d", "out", "doc.xml"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, report("doc.xml", 1, 11, XML_ERROR_TAG_MISMATCH));
  EXPECT_FALSE(box.exists("out/doc.xml"));
  matchListing(box.read("captured"),
               "<document>\n<starttag name=\"r\"@/>\n<chars str=\"text\"@/>\n"
               "<starttag name=\"e\"@/>\n</document>\n",
               "doc.xml");
}

/* Needs the library's DTD support. The example document of the meta output,
 * from standard input, so without uri. */
TEST_F(VentikTest, MetaMarksIdAndDefaultedAttributes) {
  box.write("out/");
  Outcome run = box.run({"-m", "-d", "out"},
                        {.stdinText = "<!DOCTYPE r [<!ATTLIST r i ID #IMPLIED d CDATA 'z'>"
                                      "<!ENTITY e 'v'>]><r i='k' a='&amp;'>t</r>"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  expectInOrder(matchListing(box.read("out/STDIN"),
                             "<document>\n"
                             "<startdoctype name=\"r\"@/>\n"
                             "<entity name=\"e\"@>v</entity>\n"
                             "<enddoctype@/>\n"
                             "<starttag name=\"r\"@>\n"
                             "<attribute name=\"i\" value=\"k\" id=\"yes\"/>\n"
                             "<attribute name=\"a\" value=\"&amp;\"/>\n"
                             "<attribute name=\"d\" value=\"z\" defaulted=\"yes\"/>\n"
                             "</starttag>\n"
                             "<chars str=\"t\"@/>\n"
                             "<endtag name=\"r\"@/>\n"
                             "</document>\n",
                             ""));
}

/* Needs the library's DTD support. */
TEST_F(VentikTest, MetaDefaultedIdAttributeIsMarkedDefaultedOnly) {
  box.write("doc.xml", "<!DOCTYPE r [<!ATTLIST r i ID 'x1' n CDATA #IMPLIED>]><r n='1'/>");
  box.write("out/");
  Outcome run = box.run({"-m", "-d", "out", "doc.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  matchListing(box.read("out/doc.xml"),
               "<document>\n"
               "<startdoctype name=\"r\"@/>\n"
               "<enddoctype@/>\n"
               "<starttag name=\"r\"@>\n"
               "<attribute name=\"n\" value=\"1\"/>\n"
               "<attribute name=\"i\" value=\"x1\" defaulted=\"yes\"/>\n"
               "</starttag>\n"
               "<endtag name=\"r\"@/>\n"
               "</document>\n",
               "doc.xml");
}

/* Needs the library's DTD support. */
TEST_F(VentikTest, MetaListsEntityAndNotationDeclarations) {
  box.write("doc.xml",
            "<!DOCTYPE r [\n"
            "<!NOTATION n PUBLIC 'pub' 'sys&amp;'>\n"
            "<!NOTATION m SYSTEM 's'>\n"
            "<!NOTATION o PUBLIC 'only'>\n"
            "<!ENTITY g 'a&#38;b'>\n"
            "<!ENTITY % g 'a&#38;b'>\n"
            "<!ENTITY u PUBLIC 'p' 'u&lt;.bin' NDATA n>\n"
            "<!ENTITY v SYSTEM 'v.bin' NDATA m>\n"
            "<!ENTITY x SYSTEM 'x.ent'>\n"
            "<!ENTITY y PUBLIC 'q' 'y.ent'>\n"
            "]><r/>");
  box.write("out/");
  Outcome run = box.run({"-m", "-d", "out", "doc.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<Location> locations =
      matchListing(box.read("out/doc.xml"),
                   "<document>\n"
                   "<startdoctype name=\"r\"@/>\n"
                   "<notation name=\"n\" public=\"pub\" system=\"sys&amp;amp;\"@/>\n"
                   "<notation name=\"m\" system=\"s\"@/>\n"
                   "<notation name=\"o\" public=\"only\"@/>\n"
                   "<entity name=\"g\"@>a&amp;b</entity>\n"
                   "<entity name=\"g\"@>a&amp;b</entity>\n"
                   "<entity name=\"u\" public=\"p\" system=\"u&amp;lt;.bin\" notation=\"n\"@/>\n"
                   "<entity name=\"v\" system=\"v.bin\" notation=\"m\"@/>\n"
                   "<entity name=\"x\" system=\"x.ent\"@/>\n"
                   "<entity name=\"y\" public=\"q\" system=\"y.ent\"@/>\n"
                   "<enddoctype@/>\n"
                   "<starttag name=\"r\"@/>\n"
                   "<endtag name=\"r\"@/>\n"
                   "</document>\n",
                   "doc.xml");
  expectInOrder(locations);
  /* One declaration per line, from line 2 on. */
  for (size_t record = 1; record <= 9 && record < locations.size(); ++record)
    EXPECT_EQ(locations[record].line, record + 1) << "record " << record;
}

/* Needs the library's namespace support. */
TEST_F(VentikTest, MetaNamespaceRecordsHaveNoLocation) {
  box.write("doc.xml", "<r xmlns='urn:d'><p:e xmlns:p='urn:p&amp;' p:a='1'/><s xmlns=''/></r>");
  box.write("out/");
  Outcome run = box.run({"-n", "-m", "-d", "out", "doc.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  matchListing(box.read("out/doc.xml"),
               "<document>\n"
               "<startns ns=\"urn:d\"/>\n"
               "<starttag name=\"urn:d\x01r\"@/>\n"
               "<startns prefix=\"p\" ns=\"urn:p&amp;\"/>\n"
               "<starttag name=\"urn:p&\x01"
               "e\"@>\n"
               "<attribute name=\"urn:p&\x01"
               "a\" value=\"1\"/>\n"
               "</starttag>\n"
               "<endtag name=\"urn:p&\x01"
               "e\"@/>\n"
               "<endns prefix=\"p\"/>\n"
               "<startns/>\n"
               "<starttag name=\"s\"@/>\n"
               "<endtag name=\"s\"@/>\n"
               "<endns/>\n"
               "<endtag name=\"urn:d\x01r\"@/>\n"
               "<endns/>\n"
               "</document>\n",
               "doc.xml");
}

/* Needs the library's external entities: records of an entity's own parser
 * carry the entity's resolved name as uri. */
TEST_F(VentikTest, MetaRecordsOfExternalEntityCarryItsName) {
  box.write("a/doc.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM 'sub/e.ent'>]><r>&e;</r>");
  box.write("a/sub/e.ent", "<x/>");
  box.write("out/");
  Outcome run = box.run({"-x", "-m", "-d", "out", "a/doc.xml"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string listing = box.read("out/doc.xml");
  EXPECT_NE(listing.find("<starttag name=\"x\" uri=\"a/sub/e.ent\" byte=\"0\""), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("<starttag name=\"r\" uri=\"a/doc.xml\" byte="), std::string::npos)
      << listing;
}

}  // namespace
