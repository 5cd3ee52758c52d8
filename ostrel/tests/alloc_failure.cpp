// Allocation failure inside the library: this program replaces the global
// operator new, and wraps realloc, the one C allocation function the library
// calls itself (for its text buffer), so that the Nth allocation fails; it
// parses each document
// with N counting up from 1 until the parse succeeds. Every run must end in
// XML_ERROR_NO_MEMORY (or a failed entity whose parser ran out of memory) or in
// the same events as a parse without failures; the parser can always be
// freed, and under the sanitizers nothing leaks. The same counting shows
// that a document read from one buffer is not copied whole.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel.h"

namespace {

// Allocations counted while armed; the one numbered failAt fails.
struct Injector {
  bool armed = false;
  unsigned long count = 0;
  unsigned long failAt = 0;
  bool failed = false;         // the armed run saw its failure
  unsigned long reallocs = 0;  // of count, those through realloc
  size_t largest = 0;          // bytes of the largest allocation
  long long live = 0;          // bytes allocated less bytes freed
  long long peak = 0;          // the most that live reached
};
Injector injector;

bool shouldFail() {
  if (!injector.armed) return false;
  if (++injector.count != injector.failAt) return false;
  injector.failed = true;
  return true;
}

void noteSize(size_t size) {
  if (injector.armed) injector.largest = std::max(injector.largest, size);
}

// Blocks that come or go while armed; one freed then may be older, so live
// can fall below zero, and peak is what was held at most beyond the start.
void noteLive(const void* block, long long sign) {
  if (!injector.armed || !block) return;
  injector.live += sign * static_cast<long long>(malloc_usable_size(const_cast<void*>(block)));
  injector.peak = std::max(injector.peak, injector.live);
}

void* allocate(size_t size) {
  noteSize(size);
  if (shouldFail()) return nullptr;
  void* block = std::malloc(size ? size : 1);
  noteLive(block, +1);
  return block;
}

void release(void* block) {
  noteLive(block, -1);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// The library's calls to realloc reach this definition before the C library's
// (or the sanitizer's), to which it hands them on. Allocations
// made inside the C library itself, such as iconv's, stay out of reach.
extern "C" void* realloc(void* p, size_t size) {
  using Realloc = void* (*)(void*, size_t);
  static const auto next = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
  if (injector.armed) ++injector.reallocs;
  noteSize(size);
  if (shouldFail()) return nullptr;
  const long long before = injector.live;
  noteLive(p, -1);
  void* block = next(p, size);
  if (!block) {
    injector.live = before;  // the old block stays
    return nullptr;
  }
  noteLive(block, +1);
  return block;
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

// What one parse saw, in counters only: the handlers must not allocate
// themselves, so that every counted allocation is the library's.
struct Record {
  unsigned long events = 0;
  unsigned long textBytes = 0;
  const std::map<std::string, std::string>* entities = nullptr;
  bool entityFailed = false;
  bool entityOutOfMemory = false;  // an entity parser, at any depth, ran out of memory
};

void onStart(void* arg, const XML_Char*, const XML_Char** atts) {
  auto& r = *static_cast<Record*>(arg);
  ++r.events;
  for (; *atts; ++atts) r.textBytes += std::strlen(*atts);
}
void onEnd(void* arg, const XML_Char*) { ++static_cast<Record*>(arg)->events; }
void onText(void* arg, const XML_Char*, int len) {
  static_cast<Record*>(arg)->textBytes += static_cast<unsigned long>(len);
}
void onComment(void* arg, const XML_Char* data) {
  static_cast<Record*>(arg)->textBytes += std::strlen(data);
}
void onInstruction(void* arg, const XML_Char*, const XML_Char* data) {
  static_cast<Record*>(arg)->textBytes += std::strlen(data);
}
void onNamespace(void* arg, const XML_Char*, const XML_Char*) {
  ++static_cast<Record*>(arg)->events;
}

int onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*,
                     const XML_Char* systemId, const XML_Char*) {
  auto& r = *static_cast<Record*>(XML_GetUserData(parser));
  const auto it = r.entities->find(systemId);
  if (it == r.entities->end()) return 0;
  XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!entityParser) {
    r.entityFailed = r.entityOutOfMemory = true;
    return 0;
  }
  const std::string& text = it->second;
  const XML_Status status = XML_Parse(entityParser, text.data(), static_cast<int>(text.size()), 1);
  if (status != XML_STATUS_OK) {
    r.entityFailed = true;
    if (XML_GetErrorCode(entityParser) == XML_ERROR_NO_MEMORY) r.entityOutOfMemory = true;
  }
  XML_ParserFree(entityParser);
  return status == XML_STATUS_OK;
}

struct Document {
  std::string_view name;
  std::string text;
  std::map<std::string, std::string> entities;
  bool namespaces = false;
  const char* encoding = nullptr;  // given at creation
  size_t bufferChunk = 0;          // fed through XML_GetBuffer in chunks of this size; 0: one call
};

struct Result {
  bool created = false;
  XML_Status status = XML_STATUS_ERROR;
  XML_Error error = XML_ERROR_NONE;
  Record record;
};

Result parse(const Document& doc) {
  Result result;
  XML_Parser parser =
      doc.namespaces ? XML_ParserCreateNS(doc.encoding, '|') : XML_ParserCreate(doc.encoding);
  if (!parser) return result;
  result.created = true;
  result.record.entities = &doc.entities;
  XML_SetUserData(parser, &result.record);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  XML_SetCommentHandler(parser, onComment);
  XML_SetProcessingInstructionHandler(parser, onInstruction);
  XML_SetNamespaceDeclHandler(parser, onNamespace, nullptr);
  XML_SetExternalEntityRefHandler(parser, onExternalEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
  if (XML_SetBase(parser, "doc") != XML_STATUS_OK) {
    XML_ParserFree(parser);
    result.error = XML_ERROR_NO_MEMORY;
    return result;
  }
  if (doc.bufferChunk == 0) {
    result.status = XML_Parse(parser, doc.text.data(), static_cast<int>(doc.text.size()), 1);
  } else {
    size_t offset = 0;
    do {
      const size_t n = std::min(doc.bufferChunk, doc.text.size() - offset);
      void* buffer = XML_GetBuffer(parser, static_cast<int>(n));
      if (!buffer) {
        result.status = XML_STATUS_ERROR;
        break;
      }
      std::memcpy(buffer, doc.text.data() + offset, n);
      offset += n;
      result.status = XML_ParseBuffer(parser, static_cast<int>(n), offset == doc.text.size());
    } while (result.status == XML_STATUS_OK && offset < doc.text.size());
  }
  result.error = XML_GetErrorCode(parser);
  XML_ParserFree(parser);
  return result;
}

std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::vector<Document> documents() {
  const std::string dtd =
      "<!DOCTYPE d SYSTEM 'd.dtd' [<!ENTITY e 'internal &amp; <i>tag</i>'>"
      "<!ENTITY x SYSTEM 'x.ent'><!ENTITY % p '<!ENTITY f \"from p\">'>%p;"
      "<!ATTLIST d a CDATA 'default' t NMTOKENS ' one  two ' i ID #IMPLIED>"
      "<!NOTATION n SYSTEM 'n'><!-- comment --><?pi data?>]>";
  const std::map<std::string, std::string> entities = {
      {"d.dtd",
       "<?xml encoding='UTF-8'?><!ENTITY % q 'INCLUDE'><![%q;[<!ENTITY g 'from subset'>]]>"
       "<!ENTITY % ext SYSTEM 'p.ent'>%ext;"},
      {"p.ent", "<!ENTITY h 'from a parameter entity'>"},
      {"x.ent", "<?xml version='1.0' encoding='ISO-8859-1'?><x>external \xE9</x>"},
  };
  const std::string body =
      "<d i='id1' b='&f;&#x41;'>&e;&f;&g;&h;&x;<![CDATA[cdata]]><!--c--><?p i?>\r\ntext</d>";
  std::vector<Document> docs;
  docs.push_back({"dtd_and_entities", dtd + body, entities});
  docs.push_back({"buffer_interface", dtd + body, entities, false, nullptr, 16});
  docs.push_back({"namespaces",
                  "<p:a xmlns:p='urn:p' xmlns='urn:d' p:x='1' y='2'><b xmlns:q='urn:q' q:z='3'/>"
                  "<p:c/></p:a>",
                  {},
                  true});
  docs.push_back(
      {"utf16", utf16le("<?xml version='1.0' encoding='UTF-16'?><a b='c'>text</a>"), {}});
  docs.push_back(
      {"iconv_encoding", "<?xml version='1.0' encoding='windows-1252'?><a>\x80 and \xE9</a>", {}});
  docs.push_back({"given_encoding", "<a>\xE9t\xE9</a>", {}, false, "ISO-8859-1", 4});
  docs.push_back({"long_tokens",
                  "<a x='" + std::string(40'000, 'v') + "'><!--" + std::string(40'000, 'c') +
                      "-->" + std::string(40'000, 't') + "</a>",
                  {},
                  false,
                  nullptr,
                  4096});
  std::string lines;
  for (int i = 0; i < 30'000; ++i) lines += "line\r\n";
  docs.push_back({"long_normalized_value", "<a x='" + lines + "'/>", {}, false, nullptr, 65'536});
  return docs;
}

void PrintTo(const Document& doc, std::ostream* os) { *os << doc.name; }

class AllocationFailure : public ::testing::TestWithParam<Document> {};

TEST_P(AllocationFailure, EndsInNoMemoryOrTheSameParse) {
  const Document& doc = GetParam();
  // Counting alone: the library's allocations come through here.
  injector = Injector{true, 0, 0, false};
  const Result expected = parse(doc);
  injector.armed = false;
  ASSERT_EQ(expected.status, XML_STATUS_OK) << expected.error;
  ASSERT_FALSE(expected.record.entityFailed);
  ASSERT_GT(injector.count, 0u);
  RecordProperty("allocations", static_cast<int>(injector.count));
  constexpr unsigned long kMostAllocations = 100'000;
  for (unsigned long n = 1; n < kMostAllocations; ++n) {
    injector = Injector{true, 0, n, false};
    const Result result = parse(doc);
    const bool failed = injector.failed;
    injector.armed = false;
    if (!failed) {
      EXPECT_EQ(result.status, XML_STATUS_OK) << "no allocation failed, yet: " << result.error;
      EXPECT_EQ(result.record.events, expected.record.events);
      EXPECT_EQ(result.record.textBytes, expected.record.textBytes);
      return;
    }
    if (!result.created) continue;
    if (result.status == XML_STATUS_OK) {
      // A failure the library could do without must lose nothing.
      EXPECT_EQ(result.record.events, expected.record.events) << "allocation " << n;
      EXPECT_EQ(result.record.textBytes, expected.record.textBytes) << "allocation " << n;
      continue;
    }
    // An entity parser that ran out of memory fails its entity.
    const bool entityOutOfMemory =
        result.error == XML_ERROR_EXTERNAL_ENTITY_HANDLING && result.record.entityOutOfMemory;
    ASSERT_TRUE(result.error == XML_ERROR_NO_MEMORY || entityOutOfMemory)
        << "allocation " << n << " failed, error " << result.error;
  }
  FAIL() << "still failing after " << kMostAllocations << " allocations";
}

// The text buffer that holds a token across parse calls grows through realloc,
// whose failures the runs above reach too.
TEST(AllocationFailure, TextBufferAllocationsAreCounted) {
  const auto docs = documents();
  const auto longTokens = std::find_if(
      docs.begin(), docs.end(), [](const Document& doc) { return doc.name == "long_tokens"; });
  ASSERT_NE(longTokens, docs.end());
  injector = Injector{true, 0, 0, false};
  const Result result = parse(*longTokens);
  injector.armed = false;
  EXPECT_EQ(result.status, XML_STATUS_OK);
  EXPECT_GT(injector.reallocs, 0u);
}

// Bytes of text in another encoding, through the C library's converter.
std::string encoded(const std::string& utf8, const char* encoding) {
  iconv_t converter = iconv_open(encoding, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* at = out.data();
  size_t outLeft = out.size();
  const bool converted = iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!converted) return {};
  out.resize(out.size() - outLeft);
  return out;
}

// Decoded in blocks, a document in a code page that its declaration names
// needs no allocation near its own size, when given in one call as when
// given in pieces: read in ASCII first, or in the base EBCDIC code page.
TEST(AllocationSize, ADeclaredEncodingIsDecodedInBlocksFromTheCallersBytes) {
  constexpr size_t kLetters = 2 << 20;
  const std::string letters(kLetters, 'a');
  const std::vector<std::pair<std::string, std::string>> docs = {
      {"windows-1251",
       "<?xml version='1.0' encoding='windows-1251'?><d>" + std::string(kLetters, '\xE0') + "</d>"},
      {"IBM1047",
       encoded("<?xml version='1.0' encoding='IBM1047'?><d>" + letters + "</d>", "IBM1047")},
  };
  for (const auto& [name, doc] : docs) {
    ASSERT_FALSE(doc.empty()) << name;
    for (const size_t piece : {doc.size(), size_t{65'536}}) {
      XML_Parser parser = XML_ParserCreate(nullptr);
      ASSERT_NE(parser, nullptr);
      injector = Injector{true, 0, 0, false};
      XML_Status status = XML_STATUS_OK;
      for (size_t at = 0; at < doc.size() && status == XML_STATUS_OK; at += piece) {
        const size_t n = std::min(piece, doc.size() - at);
        status = XML_Parse(parser, doc.data() + at, static_cast<int>(n), at + n == doc.size());
      }
      injector.armed = false;
      EXPECT_EQ(status, XML_STATUS_OK) << name << ": " << XML_ErrorString(XML_GetErrorCode(parser));
      EXPECT_LT(injector.largest, kLetters / 4) << name << " in pieces of " << piece;
      XML_ParserFree(parser);
    }
  }
}

// A long entity value is held once in its declaration, beside what the
// parser holds of the markup it reads it from: a single call's bytes are
// the caller's, pieces are gathered until the declaration is whole.
TEST(AllocationSize, ALongEntityValueIsHeldOnce) {
  constexpr size_t kValue = 4 << 20;
  const std::string doc = "<!DOCTYPE d [<!ENTITY e '" + std::string(kValue, 'v') + "'>]><d>&e;</d>";
  struct Case {
    size_t piece;
    double mostPerValueByte;
  };
  for (const Case& c : {Case{doc.size(), 1.1}, Case{65'536, 2.4}}) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    ASSERT_NE(parser, nullptr);
    injector = Injector{true, 0, 0, false};
    XML_Status status = XML_STATUS_OK;
    for (size_t at = 0; at < doc.size() && status == XML_STATUS_OK; at += c.piece) {
      const size_t n = std::min(c.piece, doc.size() - at);
      status = XML_Parse(parser, doc.data() + at, static_cast<int>(n), at + n == doc.size());
    }
    injector.armed = false;
    EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(parser));
    EXPECT_LT(static_cast<double>(injector.peak), c.mostPerValueByte * kValue)
        << "in pieces of " << c.piece << ": " << injector.peak << " bytes held at most";
    XML_ParserFree(parser);
  }
}

// A tag of many short attributes stops at the largest token: what the parser
// holds for it stays near that size, not many times the tag's.
TEST(AllocationSize, ATagOfManyAttributesHoldsNoMoreThanTheLargestToken) {
  constexpr size_t kLargestToken = 1 << 20;
  std::string tag = "<a";
  for (int i = 0; i < 100'000; ++i) tag += " a" + std::to_string(i) + "=''";
  tag += "/>";
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_NE(parser, nullptr);
  ASSERT_EQ(XML_SetMaxTokenSize(parser, kLargestToken), XML_STATUS_OK);
  injector = Injector{true, 0, 0, false};
  const XML_Status status = XML_Parse(parser, tag.data(), static_cast<int>(tag.size()), 1);
  injector.armed = false;
  EXPECT_EQ(status, XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser), XML_ERROR_TOKEN_TOO_LARGE);
  EXPECT_LT(injector.peak, static_cast<long long>(2 * kLargestToken))
      << injector.peak << " bytes held at most";
  XML_ParserFree(parser);
}

INSTANTIATE_TEST_SUITE_P(Documents, AllocationFailure, ::testing::ValuesIn(documents()),
                         [](const ::testing::TestParamInfo<Document>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
