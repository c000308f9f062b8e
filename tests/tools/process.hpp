// The tools run as processes: a command line in, exit status and output out,
// in a scratch folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  std::size_t err_lines() const;
};

// Runs `argv` in `folder` with `env` added to the environment; waits for it.
Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
           const std::vector<std::string>& env = {});

// Starts `argv` in `folder` without waiting, its stdout and stderr into
// `out` and `err`; finish() waits for it and returns its exit status.
int spawn(const std::vector<std::string>& argv, const std::filesystem::path& folder, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::vector<std::string>& env = {});
int finish(int pid);

// A fresh empty folder, removed with everything in it at the end of the scope.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  // The names in the folder, sorted (hidden temporaries included).
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

}  // namespace tools_test
