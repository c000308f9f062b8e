#include "tools/boardsim/picture_writer.hpp"

#include <utility>

namespace boardsim {

PictureWriter::~PictureWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void PictureWriter::write(std::string path, picture::Image image, Done done) {
  std::unique_lock lock(mutex_);
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  changed_.wait(lock, [this] { return jobs_.size() - next_ < max_waiting; });
  jobs_.push_back({std::move(path), std::move(image), std::move(done)});
  changed_.notify_all();
  take_outcomes(lock);
}

void PictureWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return next_ == jobs_.size(); });
  take_outcomes(lock);
}

void PictureWriter::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
    if (next_ == jobs_.size()) return;
    // The job stays in place while it is written: only written jobs leave the queue.
    Job& job = jobs_[next_];
    lock.unlock();
    Error error = write_atomically(
        job.path, [&job](const std::string& temporary) { return picture::write_png(temporary, job.image); });
    lock.lock();
    job.error = std::move(error);
    job.image = {};
    job.written = true;
    ++next_;
    changed_.notify_all();
  }
}

void PictureWriter::take_outcomes(std::unique_lock<std::mutex>& lock) {
  while (!jobs_.empty() && jobs_.front().written) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    --next_;
    lock.unlock();
    job.done(job.error);
    lock.lock();
  }
}

}  // namespace boardsim
