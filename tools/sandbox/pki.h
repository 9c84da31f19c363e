// The sandbox's throwaway TLS material: a P-256 CA and a server certificate for
// 127.0.0.1/localhost, made by the openssl program.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::sandbox {

struct TlsFiles {
  std::string ca;  // absolute paths
  std::string cert;
  std::string key;
};

struct PkiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes ca.pem, ca.key, server.pem and server.key into `dir` (keys owner-only).
TlsFiles generatePki(const std::string& dir);

// Runs a program without a shell; throws PkiError with its output when it fails.
void runProgram(const std::vector<std::string>& argv);

}  // namespace velmora::sandbox
