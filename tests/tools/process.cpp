#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tools_test {

std::size_t Result::err_lines() const { return static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n')); }

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

int spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::vector<std::string> environment(env);  // first, so they win
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp, args;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int finish(int pid) {
  if (pid < 0) return -1;
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
           const std::vector<std::string>& env) {
  char capture[] = "/tmp/tools_test_io.XXXXXX";
  if (::mkdtemp(capture) == nullptr) throw std::runtime_error("mkdtemp");
  const std::filesystem::path io(capture);
  Result r;
  r.status = finish(spawn(argv, folder, io / "out", io / "err", env));
  r.out = slurp(io / "out");
  r.err = slurp(io / "err");
  std::filesystem::remove_all(io);
  return r;
}

Scratch::Scratch() {
  char name[] = "/tmp/tools_test.XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = name;
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void Scratch::write(const std::string& name, const std::string& text) const {
  std::ofstream(path_ / name, std::ios::binary) << text;
}

std::string Scratch::read(const std::string& name) const { return slurp(path_ / name); }

std::vector<std::string> Scratch::names() const {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(path_)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace tools_test
