#include "cli/loudness_meter.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include "cli/progress.h"

namespace vorna_cli {
namespace {

// Frames per read: large enough that per-call costs vanish, small enough
// (1 MiB of stereo floats) to stay in cache.
constexpr sf_count_t kBlockFrames = 128 * 1024;

// Shorter spans would cost more in lost blocks than they gain in cores.
constexpr double kMinSpanSeconds = 30;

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
  LoudnessMeter *meter;
  sf_count_t start, frames;
  bool last;
  std::string error;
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

void MeasureSpan(Span &s, std::atomic<int64_t> *done) {
  AudioInput in;
  if (!in.Open(s.file->path, &s.error)) return;
  const SF_INFO &info = in.info();
  // Where each state's frames start and end, in frames from s.start (see
  // loudness_meter.h): a later span from 2 s before its cut; the span's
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
                      static_cast<unsigned long>(info.samplerate), later, s.last)) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": " + std::to_string(info.channels) +
              " channel(s) at " + std::to_string(info.samplerate) + " Hz";
    return;
  }
  if (later && sf_seek(in.file(), s.start - lead, SEEK_SET) != s.start - lead) {
    s.error = Quoted(s.file->path) + " is truncated or damaged: it cannot be read from " +
              Duration(s.start - lead, info.samplerate);
    return;
  }
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * channels);
  sf_count_t read = -lead;  // frames read from s.start on
  for (;;) {
    const sf_count_t want = s.last ? kBlockFrames : std::min(kBlockFrames, s.frames - read);
    if (want == 0) break;
    const sf_count_t got = in.ReadFloat(block.data(), want);
    if (got == 0) break;
    const Slice state = Overlap(read, got, -lead, state_end);
    const Slice tail = Overlap(read, got, tail_start, tail_end);
    if (state.length > 0)
      s.meter->AddLoudness(block.data() + state.offset * channels, static_cast<size_t>(state.length));
    if (tail.length > 0)
      s.meter->AddTail(block.data() + tail.offset * channels, static_cast<size_t>(tail.length));
    s.meter->AddPeak(block.data(), static_cast<size_t>(got));
    done->fetch_add(std::clamp<sf_count_t>(got + read, 0, got), std::memory_order_relaxed);
    read += got;
  }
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
void MeasureSpanOrSay(Span &s, std::atomic<int64_t> *done) {
  try {
    MeasureSpan(s, done);
  } catch (const std::bad_alloc &) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": out of memory";
  } catch (const std::exception &e) {
    s.error = "cannot measure " + Quoted(s.file->path) + ": " + e.what();
  }
}

}  // namespace

bool Loudness::silent() const { return !std::isfinite(integrated); }

bool LoudnessMeter::Start(unsigned channels, unsigned long rate, bool later, bool last) {
  peak_.Start(channels, !later);
  has_tail_ = !last;
  return state_.Start(channels, rate) && (last || tail_.Start(channels, rate, false));
}

void LoudnessMeter::AddLoudness(const float *samples, size_t frames) {
  state_.Add(samples, frames);
}

void LoudnessMeter::AddTail(const float *samples, size_t frames) { tail_.Add(samples, frames); }

Loudness LoudnessMeter::Together(const std::vector<const LoudnessMeter *> &meters) {
  namespace audio = Tormel::Vorna::Core::Audio;
  std::vector<const std::vector<double> *> blocks, windows;
  Loudness l{-HUGE_VAL, 0, 0};
  for (const LoudnessMeter *m : meters) {
    blocks.push_back(&m->state_.blocks());
    windows.push_back(&m->state_.windows());
    if (m->has_tail_) windows.push_back(&m->tail_.windows());
    l.true_peak = std::max(l.true_peak, m->peak_.Peak());
  }
  l.integrated = audio::IntegratedLoudness(blocks);
  l.range = audio::LoudnessRange(windows);
  if (!std::isfinite(l.range)) l.range = 0;
  return l;
}

void MeasureFiles(std::vector<MeasuredFile> &files, const char *label) {
  namespace audio = Tormel::Vorna::Core::Audio;
  // Each file opened once up front: refusals come in the order given, the
  // spans can be planned, and the progress bar knows the whole length.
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
    if (const std::string why = audio::WhyNotServed(info.channels, info.samplerate);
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
  const double span_seconds = std::max(kMinSpanSeconds, seconds / cores);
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
      f.spans.push_back(std::make_unique<LoudnessMeter>());
      spans.push_back({&f, f.spans.back().get(), s * length, length, s + 1 == count, ""});
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  const size_t threads = std::min<size_t>(spans.size(), cores);
  std::atomic<size_t> running{threads};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < spans.size();) MeasureSpanOrSay(spans[i], &done);
      running.fetch_sub(1);
    });
  {
    Progress progress(total, label);
    while (running.load() > 0) {
      progress.Update(done.load(std::memory_order_relaxed));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (std::thread &t : pool) t.join();

  for (const Span &s : spans)
    if (s.file->error.empty()) s.file->error = s.error;
  for (MeasuredFile &f : files) {
    if (!f.error.empty()) continue;
    std::vector<const LoudnessMeter *> meters;
    for (const auto &m : f.spans) meters.push_back(m.get());
    f.result = LoudnessMeter::Together(meters);
  }
}

Loudness Album(const std::vector<MeasuredFile> &files) {
  std::vector<const LoudnessMeter *> meters;
  for (const MeasuredFile &f : files)
    if (f.error.empty())
      for (const auto &m : f.spans) meters.push_back(m.get());
  return LoudnessMeter::Together(meters);
}

double PeakDb(double linear) { return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL; }

double Hundredths(double v) { return std::round(v * 100) / 100 + 0.0; }

}  // namespace vorna_cli
