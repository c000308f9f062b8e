// Pictures written on a thread of their own while the run goes on: the
// simulation hands over a copy of the panel and carries on, and the PNG is
// encoded and written meanwhile. Each write's outcome comes back on the
// caller's thread, in the order the pictures were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/boardsim/outputs.hpp"
#include "tools/picture.hpp"

namespace boardsim {

class PictureWriter {
 public:
  using Done = std::function<void(const Error& error)>;

  PictureWriter() = default;
  ~PictureWriter();  // waits for the picture being written; the outcomes not yet taken are dropped
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  // Writes `image` to `path` as a PNG, atomically (write_atomically). `done`
  // runs here, in a later write() or in finish(). Waits while max_waiting
  // pictures are still to be written, so that memory stays bounded.
  void write(std::string path, picture::Image image, Done done);

  // Waits until every picture is written and runs the outcomes not yet taken.
  void finish();

  static constexpr std::size_t max_waiting = 4;

 private:
  struct Job {
    std::string path;
    picture::Image image;
    Done done;
    Error error{};
    bool written = false;
  };

  void work();
  // Runs `done` of the written pictures at the front, in order, unlocked meanwhile.
  void take_outcomes(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;  // given and not yet taken, in order
  std::size_t next_ = 0;  // jobs_[next_] is the next to write
  bool stopping_ = false;
  std::thread worker_;  // started by the first write
};

}  // namespace boardsim
