// Runs TestDrive on a host directory and, in the same run, fio with the same pattern (direct
// I/O, one synchronous 96 KB transfer at a time, 100 MB written and then read), and prints both
// pairs of rates side by side. Last line: "disk-test ratio: X", the smaller of our write and
// read rates each set against fio's (the smaller quotient either way, so at most 1).
// The disk's own speed wanders from run to run, so both sides run several rounds in turns
// (the order swapped each round) and the medians are set against each other.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DriveList.h"
#include "Kernel/MachineClock.h"
#include "Spindra.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/Resources.h"

namespace {

constexpr int kDriveIndex = 3;  // D:
constexpr DWORD kSizeKB = 102400;
constexpr DWORD kBlockKB = 96;

bool HaveFio() { return system("command -v fio >/dev/null 2>&1") == 0; }

// fio's output for one job, run without a shell.
std::string RunFio(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("fio", argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// The "bw" (KiB/s) of the job's read or write section of fio's JSON output.
double FioBandwidth(const std::string& json, const char* section) {
  size_t at = json.find(std::string("\"") + section + "\" : {");
  if (at == std::string::npos) return 0;
  at = json.find("\"bw\" : ", at);
  if (at == std::string::npos) return 0;
  return atof(json.c_str() + at + 7);
}

double Fio(const std::string& dir, const char* rw) {
  std::string file = dir + "/fio-test.bin";
  return FioBandwidth(RunFio({"fio", "--name=disktest", "--filename=" + file, std::string("--rw=") + rw, "--direct=1",
                              "--ioengine=psync", "--iodepth=1", "--bs=96k", "--size=100m", "--fallocate=none",
                              "--output-format=json"}),
                      rw);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Rates {
  double write = 0, read = 0;
};

Rates OurRates() {
  DWORD result = TestDrive("Tovrin.avi", kSizeKB, kBlockKB, nullptr);
  if (result != 0) {
    fprintf(stderr, "TestDrive failed with %lu\n", static_cast<unsigned long>(result));
    return {};
  }
  return {static_cast<double>(WriteSpeed()), static_cast<double>(ReadSpeed())};
}

Rates FioRates(const std::string& dir) {
  Rates r{Fio(dir, "write"), Fio(dir, "read")};
  std::error_code ec;
  std::filesystem::remove(dir + "/fio-test.bin", ec);
  return r;
}

double Quotient(double a, double b) {
  if (a <= 0 || b <= 0) return 0;
  return std::min(a / b, b / a);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (!HaveFio()) {
    fprintf(stderr, "fio is not installed (scripts/setup.sh installs it)\n");
    return 1;
  }
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "disktest-bench";
  std::error_code ec;
  fs::create_directories(dir, ec);

  Machine::SetClockMode(Machine::ClockMode::Real);
  UserFiles::MapDrive('D', dir.string());
  SpindraAttach(UserResources::AddLinkedModule("Spindra", LumoModuleResources()));
  if (!SelectDrivefromIndex(kDriveIndex)) {
    fprintf(stderr, "%s is not a fixed drive\n", dir.c_str());
    return 1;
  }
  int rounds = getenv("LUMO_BENCH_ROUNDS") ? atoi(getenv("LUMO_BENCH_ROUNDS")) : 5;
  if (rounds < 1) rounds = 1;
  std::vector<double> ourWrites, ourReads, fioWrites, fioReads;
  for (int round = 0; round < rounds; ++round) {
    Rates ours, fio;
    if (round % 2 == 0) {
      ours = OurRates();
      fio = FioRates(dir.string());
    } else {
      fio = FioRates(dir.string());
      ours = OurRates();
    }
    if (ours.write <= 0 || fio.write <= 0) return 1;
    printf("round %d: TestDrive write %.0f read %.0f KB/s, fio write %.0f read %.0f KiB/s\n", round + 1, ours.write,
           ours.read, fio.write, fio.read);
    ourWrites.push_back(ours.write);
    ourReads.push_back(ours.read);
    fioWrites.push_back(fio.write);
    fioReads.push_back(fio.read);
  }
  SpindraDetach();
  fs::remove(dir, ec);
  double ourWrite = Median(ourWrites), ourRead = Median(ourReads);
  double fioWrite = Median(fioWrites), fioRead = Median(fioReads);

  printf("disk test on %s: %lu KB in %lu KB blocks, unbuffered, one transfer at a time\n", dir.c_str(),
         static_cast<unsigned long>(kSizeKB), static_cast<unsigned long>(kBlockKB));
  printf("medians of %d rounds\n%-8s %14s %14s %8s\n", rounds, "", "TestDrive KB/s", "fio KiB/s", "ratio");
  printf("%-8s %14.0f %14.0f %8.3f\n", "write", ourWrite, fioWrite, Quotient(ourWrite, fioWrite));
  printf("%-8s %14.0f %14.0f %8.3f\n", "read", ourRead, fioRead, Quotient(ourRead, fioRead));
  printf("disk-test ratio: %.3f\n", std::min(Quotient(ourWrite, fioWrite), Quotient(ourRead, fioRead)));
  return 0;
}
