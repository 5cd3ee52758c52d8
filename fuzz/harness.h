// Whole-versus-chunked check shared by the libFuzzer target and the seed replay test.
#ifndef OSTREL_FUZZ_HARNESS_H
#define OSTREL_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

// How one input is parsed; the fuzz target takes it from the input's first byte.
struct ParseOptions {
  bool namespaces = false;        // XML_ParserCreateNS instead of XML_ParserCreate
  bool bufferApi = false;         // chunks through XML_GetBuffer/XML_ParseBuffer, not XML_Parse
  bool defaultCurrent = false;    // a default handler, and XML_DefaultCurrent in every handler
  bool externalEntities = false;  // parameter-entity parsing and an external-entity handler
  unsigned chunkSeed = 0;         // 0: one byte per call; otherwise seeds the chunk sizes
};

// bit 0 namespaces, bit 1 buffer API, bit 2 default handler, bit 3 external entities,
// bits 4-7 chunk seed.
ParseOptions parseOptionsFromByte(uint8_t byte);

// Parses the document once whole and once in chunks, with every handler logging its event
// and position. Returns an empty string when both runs agree (status, error code and
// position, events with text runs joined, default-handler text), else what differs.
std::string compareWholeAndChunked(const uint8_t* data, size_t size, const ParseOptions& options);

#endif  // OSTREL_FUZZ_HARNESS_H
