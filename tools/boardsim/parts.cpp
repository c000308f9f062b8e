#include "tools/boardsim/parts.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tools/boardsim/exit_codes.hpp"
#include "tools/boardsim/part_entries.hpp"

namespace boardsim {

namespace {

namespace fs = std::filesystem;

// The entry `symbol` of the part `name`.so, looked up beside this program and
// in ../lib/boardsim; throws with one line naming `use` when it cannot be had.
void* part_entry(const std::string& name, const char* symbol, const std::string& use) {
  std::error_code ec;
  const fs::path program_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path installed_dir = program_dir.parent_path() / "lib" / "boardsim";
  for (const fs::path& dir : {program_dir, installed_dir}) {
    const fs::path path = dir / (name + ".so");
    if (!fs::exists(path, ec)) continue;
    void* part = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (part == nullptr)
      throw std::runtime_error(use + " needs " + path.string() + ", which cannot be loaded: " + dlerror());
    void* entry = dlsym(part, symbol);
    if (entry == nullptr)
      throw std::runtime_error(path.string() + " has no " + symbol + "; it is not boardsim's " + name);
    return entry;
  }
  throw std::runtime_error(use + " needs the part " + name + ".so, which is neither in " + program_dir.string() +
                           " nor in " + installed_dir.string());
}

}  // namespace

std::unique_ptr<EmulatedCore> load_emulator(const std::string& elf) {
  const auto make = reinterpret_cast<EmulatorPartEntry*>(part_entry("boardsim_emulator", kEmulatorEntry, "--elf"));
  return std::unique_ptr<EmulatedCore>(make(elf));
}

int run_window_part(const WindowOptions& options, const Runner& runner) {
  WindowPartEntry* window = nullptr;
  try {
    window = reinterpret_cast<WindowPartEntry*>(part_entry("boardsim_window", kWindowEntry, "the window"));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "boardsim window: %s\n", e.what());
    return exit_code::input;
  }
  return window(options, runner);
}

}  // namespace boardsim
