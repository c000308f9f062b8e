#include "tools/boardsim/outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/boardsim/text.hpp"

namespace boardsim {

namespace fs = std::filesystem;

namespace {

fs::path key_of(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : p;
}

fs::path folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A new temporary file in `folder`, open, with the permissions a plain new file gets.
int temporary_in(const fs::path& folder, const std::string& stem, std::string& name) {
  std::string pattern = (folder / ("." + stem + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fd;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  name = pattern;
  return fd;
}

bool is_frame_name(const fs::path& name) {
  const std::string s = name.string();
  return s.size() == frame_name(0).size() && s.starts_with("frame_") && s.ends_with(".png");
}

}  // namespace

std::string frame_name(unsigned n) {
  char s[32];
  std::snprintf(s, sizeof s, "frame_%06u.png", n);
  return s;
}

Error writable_folder(const fs::path& folder, const std::string& what) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (!fs::exists(st)) {
    return what + ": the folder " + quote(folder.string()) + " does not exist; create it (mkdir -p " +
           folder.string() + ") or choose another path";
  }
  if (!fs::is_directory(st)) return what + ": " + quote(folder.string()) + " is not a folder; choose another path";
  std::string probe;
  const int fd = temporary_in(folder, "boardsim-probe", probe);
  if (fd < 0) {
    return what + ": cannot create files in the folder " + quote(folder.string()) + " (" + std::strerror(errno) +
           "); choose a writable folder";
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

void Outputs::add_input(const std::string& path) { inputs_.push_back({key_of(path), path, "input"}); }

Error Outputs::clash(const fs::path& key, const std::string& path, const std::string& what) const {
  for (const Entry& e : inputs_) {
    if (e.key == key) return what + ": " + quote(path) + " is also an input of this run; write the output elsewhere";
  }
  for (const Entry& e : files_) {
    if (e.key == key) {
      return what + ": " + quote(path) + " is also the path of " + e.what + "; give every output a path of its own";
    }
  }
  for (const Entry& e : folders_) {
    if (e.key == key) {
      return what + ": " + quote(path) + " is the frame folder of " + e.what + "; give every output a path of its own";
    }
  }
  return std::nullopt;
}

Error Outputs::add_file(const std::string& path, const std::string& what) {
  if (path.empty() || fs::path(path).filename().empty()) {
    return what + ": " + quote(path) + " names no file; give a file name such as out/name.png";
  }
  const fs::path key = key_of(path);
  if (auto error = clash(key, path, what)) return error;
  for (const Entry& f : folders_) {
    if (key.parent_path() == f.key && is_frame_name(key.filename())) {
      return what + ": " + quote(path) + " would be overwritten by the frames of " + f.what +
             "; choose another name or folder";
    }
  }
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st) && fs::is_directory(st)) return what + ": " + quote(path) + " is a folder; give a file name";
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    return what + ": " + quote(path) + " exists and is not a regular file; choose another path";
  }
  if (auto error = writable_folder(folder_of(path), what)) return error;
  files_.push_back({key, path, what});
  return std::nullopt;
}

Error Outputs::add_folder(const std::string& path, const std::string& what) {
  const fs::path key = key_of(path);
  if (auto error = clash(key, path, what)) return error;
  for (const Entry& f : files_) {
    if (f.key.parent_path() == key && is_frame_name(f.key.filename())) {
      return what + ": its frames would overwrite " + quote(f.path) + " of " + f.what + "; choose another folder";
    }
  }
  if (auto error = writable_folder(path, what)) return error;
  folders_.push_back({key, path, what});
  return std::nullopt;
}

Error write_beside(const std::string& path, const Writer& write, std::string& temporary) {
  const int fd = temporary_in(folder_of(path), fs::path(path).filename().string(), temporary);
  if (fd < 0) return "cannot create a file beside " + quote(path) + ": " + std::strerror(errno);
  ::close(fd);
  Error error = write(temporary);
  if (error) ::unlink(temporary.c_str());
  return error;
}

Error commit(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return std::nullopt;
  const int saved = errno;
  ::unlink(temporary.c_str());
  return "cannot rename " + quote(temporary) + " to " + quote(path) + ": " + std::strerror(saved);
}

Error write_atomically(const std::string& path, const Writer& write) {
  std::string temporary;
  if (auto error = write_beside(path, write, temporary)) return error;
  return commit(temporary, path);
}

Error write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "cannot open " + quote(path) + ": " + std::strerror(errno);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok) return "cannot write " + quote(path) + ": " + std::strerror(ok ? errno : saved);
  return std::nullopt;
}

Error write_text_atomically(const std::string& path, const std::string& text) {
  return write_atomically(path, [&](const std::string& temporary) { return write_text(temporary, text); });
}

}  // namespace boardsim
