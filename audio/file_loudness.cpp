#include "audio/file_loudness.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>


namespace Tormel::Vorna::Core::Audio {
namespace {

using Media::AudioInput;
using Media::Duration;

// Frames per read: large enough that per-call costs vanish, small enough
// (1 MiB of stereo floats) to stay in cache.
constexpr sf_count_t kBlockFrames = 128 * 1024;

// Shorter spans would cost more in lost blocks than they gain in cores.
constexpr double kMinSpanSeconds = 30;

// Spans a core's share is cut into when there are cores to share, none
// shorter than kBalancedSpanSeconds: a core slowed by another process
// then leaves its last spans to the others, and the work ends together.
// A cut costs about 2 s of decoding and 6 s of K-weighting, a few percent
// of a span of a minute and a half.
constexpr unsigned kSpansPerCore = 8;
constexpr double kBalancedSpanSeconds = 90;

// The cores this process may run on (taskset, cgroups' cpusets), which
// std::thread::hardware_concurrency does not heed.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string Quoted(const char *path) { return std::string("'") + path + "'"; }

// Frames `start` to `start + frames` of one file (to its end for the last
// span), measured into `meter`.
struct Span {
  MeasuredFile *file;
  SpanMeter *meter;
  sf_count_t start, frames;
  bool last;
  bool ahead;  // decode on a thread of its own (a free core, a file that is one span)
  std::string error;
};

// Decoding one block ahead on a thread of its own while the caller
// measures the one before: a file that cannot be cut into spans (FFmpeg
// decodes it from the start) then takes about its decoding time, not
// decoding plus measuring, when a core is free. Two blocks, handed back
// and forth; a lock a block (128 Ki frames), nothing a sample.
class ReadAhead {
 public:
  ReadAhead(AudioInput &in, size_t samples) : in_(in) {
    for (std::vector<float> &b : blocks_) b.resize(samples);
    thread_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  // The next block's frames into *samples, valid until the next call; 0
  // at the end (the decoder is then done with the input).
  sf_count_t Next(const float **samples) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
      held_ = false;
      head_ ^= 1;
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return ready_ > 0 || ended_; });
    if (ready_ == 0) return 0;
    --ready_;
    held_ = true;
    *samples = blocks_[head_].data();
    return frames_[head_];
  }

 private:
  void Run() {
    const sf_count_t per_block =
        static_cast<sf_count_t>(blocks_[0].size()) / in_.info().channels;
    for (int tail = 0;; tail ^= 1) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || ready_ + (held_ ? 1 : 0) < 2; });
        if (stop_) return;
      }
      const sf_count_t got = in_.ReadFloat(blocks_[tail].data(), per_block);
      std::lock_guard<std::mutex> lock(mutex_);
      if (got == 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      frames_[tail] = got;
      ++ready_;
      changed_.notify_all();
    }
  }

  AudioInput &in_;
  std::vector<float> blocks_[2];
  sf_count_t frames_[2] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  int head_ = 0;       // the block Next hands out next
  int ready_ = 0;      // blocks decoded and not yet handed out
  bool held_ = false;  // the caller holds blocks_[head_]
  bool ended_ = false, stop_ = false;
  std::thread thread_;
};

// The part of [from, to) that falls in the block [at, at + n), as an
// offset into the block and a length.
struct Slice {
  sf_count_t offset, length;
};
Slice Overlap(sf_count_t at, sf_count_t n, sf_count_t from, sf_count_t to) {
  const sf_count_t lo = std::max(at, from), hi = std::min(at + n, to);
  return hi > lo ? Slice{lo - at, hi - lo} : Slice{0, 0};
}

void MeasureSpan(Span &s, std::atomic<int64_t> *done, const std::atomic<bool> *cancel) {
  AudioInput in;
  if (!in.Open(s.file->path, &s.error)) return;
  const SF_INFO &info = in.info();
  // Where each state's frames start and end, in frames from s.start (see
  // file_loudness.h): a later span from 2 s before its cut; the span's
  // state to 1.7 s before its end, and the tail state its last 4 s, unless
  // it is the last.
  const bool later = s.start > 0;
  const sf_count_t step = (info.samplerate + 5) / 10;  // the meter's 100 ms
  const sf_count_t lead = later ? 20 * step : 0;
  const sf_count_t unbounded = std::numeric_limits<sf_count_t>::max() / 2;
  const sf_count_t state_end = s.last ? unbounded : s.frames - 17 * step;
  const sf_count_t tail_start = s.last ? unbounded : s.frames - 40 * step;
  const sf_count_t tail_end = s.last ? unbounded : s.frames;
  if (!s.meter->Start(static_cast<unsigned>(info.channels),
                      static_cast<unsigned long>(info.samplerate), later, s.last,
                      Media::LoudnessWeights(in.layout()))) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": " + std::to_string(info.channels) +
              " channel(s) at " + std::to_string(info.samplerate) + " Hz";
    return;
  }
  if (later && !in.Seek(s.start - lead)) {
    s.error = Quoted(s.file->path) + " is truncated or damaged: it cannot be read from " +
              Duration(s.start - lead, info.samplerate);
    return;
  }
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * channels);
  sf_count_t read = -lead;  // frames read from s.start on
  std::optional<ReadAhead> ahead;
  if (s.ahead && s.last && !later) ahead.emplace(in, block.size());
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      s.error = kCancelled;
      return;
    }
    const sf_count_t want = s.last ? kBlockFrames : std::min(kBlockFrames, s.frames - read);
    if (want == 0) break;
    const float *data = block.data();
    const sf_count_t got = ahead ? ahead->Next(&data) : in.ReadFloat(block.data(), want);
    if (got == 0) break;
    const Slice state = Overlap(read, got, -lead, state_end);
    const Slice tail = Overlap(read, got, tail_start, tail_end);
    if (state.length > 0)
      s.meter->AddLoudness(data + state.offset * channels, static_cast<size_t>(state.length));
    if (tail.length > 0)
      s.meter->AddTail(data + tail.offset * channels, static_cast<size_t>(tail.length));
    s.meter->AddPeak(data, static_cast<size_t>(got));
    done->fetch_add(std::clamp<sf_count_t>(got + read, 0, got), std::memory_order_relaxed);
    read += got;
  }
  ahead.reset();  // its thread is done with `in` before the shortfall is asked
  if (s.last) {
    s.meter->Finish();
    s.error = in.ReadShortfall(s.start + read);
  } else if (read < s.frames) {
    s.error = in.ReadShortfall(s.start + read);
    if (s.error.empty())
      s.error = Quoted(s.file->path) + " is truncated: it ends after " +
                Duration(s.start + read, info.samplerate) + " of the " +
                Duration(info.frames, info.samplerate) + " its header promises";
  }
  if (s.error.empty() && s.start + read == 0)
    s.error = Quoted(s.file->path) + " holds no audio (0 frames)";
}

// An exception out of a thread would end the process: a span that runs
// out of memory (or meets a decoder that throws) fails alone, with a word.
void MeasureSpanOrSay(Span &s, std::atomic<int64_t> *done, const std::atomic<bool> *cancel) {
  try {
    MeasureSpan(s, done, cancel);
  } catch (const std::bad_alloc &) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": out of memory";
  } catch (const std::exception &e) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": " + e.what();
  }
}

}  // namespace

bool Loudness::silent() const { return !std::isfinite(integrated); }

bool SpanMeter::Start(unsigned channels, unsigned long rate, bool later, bool last,
                      const std::vector<double> &weights) {
  peak_.Start(channels, !later);
  has_tail_ = !last;
  if (!state_.Start(channels, rate) || (!last && !tail_.Start(channels, rate, false))) return false;
  state_.SetChannelWeights(weights);
  if (!last) tail_.SetChannelWeights(weights);
  return true;
}

void SpanMeter::AddLoudness(const float *samples, size_t frames) {
  state_.Add(samples, frames);
}

void SpanMeter::AddTail(const float *samples, size_t frames) { tail_.Add(samples, frames); }

Loudness SpanMeter::Together(const std::vector<const SpanMeter *> &meters) {
  std::vector<const std::vector<double> *> blocks, windows;
  Loudness l{-HUGE_VAL, 0, 0};
  for (const SpanMeter *m : meters) {
    blocks.push_back(&m->state_.blocks());
    windows.push_back(&m->state_.windows());
    if (m->has_tail_) windows.push_back(&m->tail_.windows());
    l.true_peak = std::max(l.true_peak, m->peak_.Peak());
  }
  l.integrated = IntegratedLoudness(blocks);
  l.range = LoudnessRange(windows);
  if (!std::isfinite(l.range)) l.range = 0;
  return l;
}

void MeasureFiles(std::vector<MeasuredFile> &files, const FramesProgress &progress,
                  const std::atomic<bool> *cancel) {
  // Each file opened once up front: refusals come in the order given, the
  // spans can be planned, and progress knows the whole length.
  struct Plan {
    sf_count_t frames = 0;
    int rate = 0;
    bool seekable = false;
  };
  std::vector<Plan> plans(files.size());
  double seconds = 0;
  int64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    AudioInput in;
    if (!in.Open(files[i].path, &files[i].error)) continue;
    const SF_INFO &info = in.info();
    // The header's rate and count are checked before any length below is
    // divided by them.
    if (const std::string why = WhyNotServed(info.channels, info.samplerate);
        !why.empty()) {
      files[i].error = Quoted(files[i].path) + " " + why;
      continue;
    }
    if (info.frames <= 0) {
      files[i].error = Quoted(files[i].path) + " holds no audio (0 frames)";
      continue;
    }
    const bool known = info.frames != SF_COUNT_MAX;
    plans[i] = {known ? info.frames : 0, info.samplerate, known && info.seekable != 0};
    seconds += static_cast<double>(plans[i].frames) / info.samplerate;
    total += plans[i].frames;
  }

  const unsigned cores = UsableCores();
  const double share = seconds / cores;
  const double span_seconds =
      cores > 1 ? std::max(kMinSpanSeconds,
                           std::min(share, std::max(share / kSpansPerCore, kBalancedSpanSeconds)))
                : std::max(kMinSpanSeconds, share);
  std::vector<Span> spans;
  for (size_t i = 0; i < files.size(); ++i) {
    MeasuredFile &f = files[i];
    if (!f.error.empty()) continue;
    const Plan &p = plans[i];
    // Cuts fall on whole seconds, in the 100 ms steps the meter's blocks
    // advance by, so every span's blocks sit where the whole file's would.
    const sf_count_t second = 10 * ((p.rate + 5) / 10);
    // Rounded, not truncated: a file a frame short of two spans' length
    // would otherwise be one span on one core. Never below the shortest span.
    const double file_seconds = static_cast<double>(p.frames) / p.rate;
    sf_count_t count = p.seekable ? std::llround(file_seconds / span_seconds) : 1;
    count = std::max<sf_count_t>(
        1, std::min(count, static_cast<sf_count_t>(file_seconds / kMinSpanSeconds)));
    const sf_count_t length = count > 1 ? p.frames / count / second * second : 0;
    if (length == 0) count = 1;
    for (sf_count_t s = 0; s < count; ++s) {
      f.spans.push_back(std::make_unique<SpanMeter>());
      spans.push_back({&f, f.spans.back().get(), s * length, length, s + 1 == count, false, ""});
    }
  }
  // With fewer spans than cores, a file that is one span for want of
  // seeking has its decoding moved to a core of its own.
  if (spans.size() < cores)
    for (Span &s : spans)
      s.ahead = s.last && s.start == 0 && !plans[static_cast<size_t>(s.file - files.data())].seekable;

  // Longest first: the spans started last are then the short ones, so the
  // cores finish together rather than one measuring a long file alone
  // while the others wait (an album's tracks, a long file among short).
  std::vector<size_t> order(spans.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto frames = [&](const Span &s) {
    return s.last ? plans[static_cast<size_t>(s.file - files.data())].frames - s.start : s.frames;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return frames(spans[a]) > frames(spans[b]); });

  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  const size_t threads = std::min<size_t>(spans.size(), cores);
  std::atomic<size_t> running{threads};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < spans.size();) {
        Span &s = spans[order[i]];
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
          s.error = kCancelled;
        else
          MeasureSpanOrSay(s, &done, cancel);
      }
      running.fetch_sub(1);
    });
  while (running.load() > 0) {
    if (progress) progress(done.load(std::memory_order_relaxed), total);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread &t : pool) t.join();
  if (progress) progress(done.load(), total);

  for (const Span &s : spans)
    if (s.file->error.empty()) s.file->error = s.error;
  for (MeasuredFile &f : files) {
    if (!f.error.empty()) continue;
    std::vector<const SpanMeter *> meters;
    for (const auto &m : f.spans) meters.push_back(m.get());
    f.result = SpanMeter::Together(meters);
  }
}

Loudness Album(const std::vector<MeasuredFile> &files) {
  std::vector<const SpanMeter *> meters;
  for (const MeasuredFile &f : files)
    if (f.error.empty())
      for (const auto &m : f.spans) meters.push_back(m.get());
  return SpanMeter::Together(meters);
}

double PeakDb(double linear) { return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL; }

double Hundredths(double v) { return std::round(v * 100) / 100 + 0.0; }

}  // namespace Tormel::Vorna::Core::Audio
