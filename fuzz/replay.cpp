// Runs the whole-versus-chunked check on plain documents (the seed corpus) under every
// combination of parse options, with one-byte chunks and with a few chunk-size seeds. Built
// with the project's compiler and run by ctest, so that every build checks the seeds.
//   usage: fuzz_replay FILE-OR-DIRECTORY...

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr unsigned kChunkSeeds[] = {0, 1, 6, 11};
constexpr unsigned kOptionFlags = 16;  // the four option bits of the options byte

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes->insert(bytes->end(), block, block + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> documents;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
        if (entry.is_regular_file()) documents.push_back(entry.path());
    } else {
      documents.emplace_back(argv[i]);
    }
  }
  if (documents.empty()) {
    std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  unsigned parses = 0;
  unsigned failures = 0;
  for (const auto& path : documents) {
    std::vector<uint8_t> bytes;
    if (!readFile(path, &bytes)) {
      std::perror(path.c_str());
      return 1;
    }
    for (unsigned seed : kChunkSeeds) {
      for (unsigned flags = 0; flags < kOptionFlags; ++flags) {
        const auto optionsByte = static_cast<uint8_t>(seed << 4 | flags);
        const std::string report =
            compareWholeAndChunked(bytes.data(), bytes.size(), parseOptionsFromByte(optionsByte));
        ++parses;
        if (report.empty()) continue;
        ++failures;
        std::printf("%s, options byte 0x%02x: %s\n", path.c_str(), optionsByte, report.c_str());
      }
    }
  }
  std::printf("%zu documents, %u option sets: %u passed, %u failed\n", documents.size(), parses,
              parses - failures, failures);
  return failures == 0 ? 0 : 1;
}
