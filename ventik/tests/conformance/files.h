// Reading whole files, shared by the parts of the conformance runner.
#ifndef VENTIK_CONFORMANCE_FILES_H
#define VENTIK_CONFORMANCE_FILES_H

#include <filesystem>
#include <fstream>
#include <string>

// Replaces text with the bytes of the file; false when it cannot be read.
inline bool readFile(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  text.clear();
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

#endif
