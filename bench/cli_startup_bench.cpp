// The whole `tarnvale compile` process for a one-line request, as a person or a script runs it:
// loading the program, the first parse, the compile and the exit. Real time per process, and the
// CPU time the process took (user + system, read from the finished children's usage).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_CliCompileOneLine(benchmark::State& state) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarnvale_cli_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string query = (dir / "one.quelm").string();
  const std::string registry = (dir / "registry.db").string();
  std::ofstream(query) << "SELECT 1 AS X\n";
  const std::string program = TV_CLI;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("compile"),
                  const_cast<char*>("--registry"),    const_cast<char*>(registry.c_str()),
                  const_cast<char*>(query.c_str()),   nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("the program could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the compile failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["cpu_ms_per_process"] =
      (children_cpu_ms() - cpu_before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  fs::remove_all(dir);
}
BENCHMARK(BM_CliCompileOneLine)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
