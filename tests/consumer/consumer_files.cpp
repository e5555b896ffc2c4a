// Uses the installed file side as a player would: writes one second of a
// 1 kHz sine at half scale as a WAV, measures it through the C++ API and
// scans its folder into a new library through the C ABI. Exits non-zero
// on the first answer that is wrong.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ext/vornahelper_files.h"
#include "host/music_files.h"

namespace Files = Tormel::Vorna::Core::Files;

namespace {

void Put(std::ofstream &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool WriteSine(const std::string &path) {
  const uint32_t rate = 48000, frames = 48000, channels = 2, data = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4), Put(out, 36 + data, 4), out.write("WAVEfmt ", 8);
  Put(out, 16, 4), Put(out, 1, 2), Put(out, channels, 2), Put(out, rate, 4);
  Put(out, rate * channels * 2, 4), Put(out, channels * 2, 2), Put(out, 16, 2);
  out.write("data", 4), Put(out, data, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * i / rate);
    const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767)));
    for (uint32_t c = 0; c < channels; ++c) Put(out, sample, 2);
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vorna_files_consumer EMPTY-FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1], wav = dir + "/sine.wav";
  if (!WriteSine(wav)) return 3;

  // A full-scale 1 kHz sine in one channel reads -3.01 LUFS; at half scale
  // in two, -6.02.
  const Files::LoudnessReport report = Files::MeasureLoudness({wav}, Files::MeasureOptions{});
  if (report.tracks.size() != 1 || !report.tracks[0].error.empty()) return 4;
  const double lufs = report.tracks[0].loudness.integrated_lufs;
  if (!(lufs > -7.0 && lufs < -5.0)) {
    std::fprintf(stderr, "measured %.2f LUFS\n", lufs);
    return 5;
  }

  const char *dirs[] = {dir.c_str()};
  vorna_scan_result scan{};
  scan.size = sizeof scan;
  const std::string library = dir + "/library.db";
  const int status = vorna_scan(library.c_str(), dirs, 1, nullptr, &scan);
  const bool ok = status == VORNA_FILES_OK && scan.added == 1;
  if (!ok) std::fprintf(stderr, "scan: status %d, %llu added\n", status, (unsigned long long)scan.added);
  vorna_scan_result_free(&scan);
  return ok ? 0 : 6;
}
