// The whole content of a file, for tests that look at what was written.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace velmora::test {

// The file's bytes as they are; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora::test
