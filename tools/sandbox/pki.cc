// Shells out to openssl through GSubprocess with an argument vector: no shell, no quoting.
#include "tools/sandbox/pki.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "tools/sandbox/service.h"

namespace velmora::sandbox {

void runProgram(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(args.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_MERGE),
                        &error);
  if (process == nullptr) {
    std::string text = std::string("cannot start ") + argv[0] + ": " + error->message;
    g_error_free(error);
    throw PkiError(text);
  }
  gchar* output = nullptr;
  bool ok = g_subprocess_communicate_utf8(process, nullptr, nullptr, &output, nullptr, &error) &&
            g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  std::string text = output ? output : "";
  g_free(output);
  g_object_unref(process);
  if (!ok) {
    if (error) {
      text += error->message;
      g_error_free(error);
    }
    throw PkiError(argv[0] + " " + argv[1] + " failed: " + text);
  }
}

// One "openssl req -x509" run: a fresh P-256 key in keyOut and its certificate for subject in
// certOut, valid for 30 days; `extra` names the signing CA (self-signed without) and the
// extensions.
void makeKeyAndCertificate(const std::string& keyOut, const std::string& certOut,
                           const std::string& subject, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{
      "openssl", "req",     "-x509", "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:P-256",
      "-nodes",  "-keyout", keyOut,  "-sha256", "-days", "30",       "-subj",
      subject};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-out", certOut});
  runProgram(argv);
}

TlsFiles generatePki(const std::string& dir) {
  const std::string caKey = dir + "/ca.key";
  const std::string ca = dir + "/ca.pem";
  const std::string key = dir + "/server.key";
  const std::string cert = dir + "/server.pem";
  // openssl 3 signs with -CA in req, so each run makes its key and certificate at once.
  makeKeyAndCertificate(caKey, ca, "/O=Velmora Sandbox/CN=Velmora Sandbox CA",
                        {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
  // Key usage is there for OpenVPN's "remote-cert-tls server", which the client adds.
  makeKeyAndCertificate(
      key, cert, "/O=Velmora Sandbox/CN=localhost",
      {"-CA", ca, "-CAkey", caKey, "-set_serial", "0x" + randomHex(12), "-addext",
       "subjectAltName=IP:127.0.0.1,DNS:localhost", "-addext", "extendedKeyUsage=serverAuth",
       "-addext", "keyUsage=critical,digitalSignature,keyAgreement", "-addext",
       "basicConstraints=critical,CA:FALSE"});
  g_chmod(caKey.c_str(), 0600);
  g_chmod(key.c_str(), 0600);
  g_chmod(ca.c_str(), 0644);
  g_chmod(cert.c_str(), 0644);
  return {ca, cert, key};
}

}  // namespace velmora::sandbox
