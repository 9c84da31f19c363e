// Normalising a 64 KB OpenVPN configuration (read, normalise, write) against a plain read and
// write of the same file, measured in the same run; prints the ratio (target: at most 10).  A
// real configuration is a few KB, so this is already many times the usual size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "appcore/util/vpn/vpn_utils.h"

namespace {

constexpr size_t kConfigBytes = 64 * 1024;
constexpr double kTargetRatio = 10;

// A realistic mix: directives (a few that get dropped), comments, blank lines and inline
// certificate and key blocks, repeated to the given size.
std::string makeConfig(size_t size) {
  std::string unit =
      "# Velmora server de-fra-01\nclient\ndev tun\nproto udp\nremote 203.0.113.7 1194\n"
      "resolv-retry infinite\nnobind\npersist-key\npersist-tun\nremote-cert-tls server\n"
      "auth SHA256\ncipher AES-256-GCM\ndata-ciphers AES-256-GCM:AES-128-GCM\n"
      "setenv opt block-outside-dns\nblock-outside-dns\nscript-security 2\nup /etc/x\n"
      "verb 3\nkey-direction 1\n\n<ca>\n-----BEGIN CERTIFICATE-----\n";
  for (int i = 0; i < 24; ++i) {
    unit += "MIIDSzCCAjOgAwIBAgIUQ8xN3b2Kp7vGq2mP1yZs0aYt5XcwDQYJKoZIhvcNAQELBQAw" +
            std::to_string(i % 10) + "\n";
  }
  unit += "-----END CERTIFICATE-----\n</ca>\n<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\n";
  for (int i = 0; i < 16; ++i)
    unit += "21d94830510107f8753d3b6f3145e01ded37075115afcb0538ecdd8503ee966\n";
  unit += "-----END OpenVPN Static key V1-----\n</tls-auth>\n";
  std::string config;
  config.reserve(size + unit.size());
  while (config.size() < size) config += unit;
  return config;
}

struct Files {
  std::string dir;
  std::string input;
  std::string output;
};

const Files& files() {
  static const Files paths = [] {
    char tmpl[] = "/tmp/velmora-normalize-bench.XXXXXX";
    Files f;
    f.dir = g_mkdtemp(tmpl);
    f.input = f.dir + "/config.ovpn";
    f.output = f.input + ".normalized.ovpn";
    std::ofstream(f.input, std::ios::binary) << makeConfig(kConfigBytes);
    return f;
  }();
  return paths;
}

// POSIX read and write: the cheapest way to copy the file, so the ratio shows the whole cost the
// normaliser adds.
std::string readAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st {};
  if (fstat(fd, &st) == 0) text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  close(fd);
  return text;
}

void writeAll(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void BM_PlainReadWrite(benchmark::State& state) {
  const Files& f = files();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = readAll(f.input);
    writeAll(f.output, text);
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainReadWrite)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(7);

void BM_ReadNormalizeWrite(benchmark::State& state) {
  const Files& f = files();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = readAll(f.input);
    const velmora::NormalizedOvpn result = velmora::normalizeOvpnText(text);
    writeAll(f.output, result.text);
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadNormalizeWrite)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(7);

void BM_NormalizeOnly(benchmark::State& state) {
  const std::string text = readAll(files().input);
  for (auto _ : state) {
    velmora::NormalizedOvpn result = velmora::normalizeOvpnText(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeOnly)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(7);

// Keeps each benchmark's median time per iteration (CPU and wall clock) so that main can print
// the ratios: the machine may be shared, and the median of repetitions resists that best.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double cpu = 0;
    double real = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[run.run_name.function_name] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, Times> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto plain = reporter.times.find("BM_PlainReadWrite");
  const auto normalized = reporter.times.find("BM_ReadNormalizeWrite");
  if (plain != reporter.times.end() && normalized != reporter.times.end() &&
      plain->second.cpu > 0 && plain->second.real > 0) {
    std::printf(
        "ratio read+normalise+write / plain read+write of %zu KB (medians): CPU %.2f, wall %.2f "
        "(target <= %.0f)\n",
        kConfigBytes / 1024, normalized->second.cpu / plain->second.cpu,
        normalized->second.real / plain->second.real, kTargetRatio);
  }
  const Files& f = files();
  g_unlink(f.input.c_str());
  g_unlink(f.output.c_str());
  g_rmdir(f.dir.c_str());
  benchmark::Shutdown();
  return 0;
}
