// A wedgix run for a test: its own runtime and snapshot directories in a
// temporary directory (removed afterwards), chart files written there, the
// program started through the host end, and its snapshots read back as
// images.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/arg_client.h"
#include "host/program_host.h"
#include "tests/support/temp_dir.h"

namespace chart_test {

using Colour = uint32_t;  // 0xRRGGBB
constexpr Colour kBlue = 0x0000FF, kDarkRed = 0x800000, kYellow = 0xFFFF00, kNavy = 0x000080,
                 kRed = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr Colour kSliceColours[] = {kBlue, kDarkRed, kYellow, kNavy, kRed};

inline bool IsSliceColour(Colour c) {
  for (Colour s : kSliceColours)
    if (c == s) return true;
  return false;
}

inline std::string ColourName(Colour c) {
  switch (c) {
    case kBlue: return "blue";
    case kDarkRed: return "dark red";
    case kYellow: return "yellow";
    case kNavy: return "navy";
    case kRed: return "red";
    case kWhite: return "white";
    case kBlack: return "black";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "#%06X", c);
      return text;
    }
  }
}

// An image read from a PNG file (or taken from a screenshot).
class Image {
 public:
  Image() = default;
  explicit Image(cairo_surface_t* surface) : surface_(surface, cairo_surface_destroy) {}
  static Image Load(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return Image();
    }
    return Image(surface);
  }
  bool ok() const { return surface_ != nullptr; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  Colour At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return kWhite;
    const uint8_t* data = cairo_image_surface_get_data(surface_.get());
    uint32_t pixel;
    std::memcpy(&pixel, data + y * cairo_image_surface_get_stride(surface_.get()) + x * 4, 4);
    return pixel & 0xFFFFFF;
  }

 private:
  std::shared_ptr<cairo_surface_t> surface_;
};

// Where the pie lies: the box of slice-coloured pixels left of `limitX`.
struct Pie {
  bool found = false;
  double cx = 0, cy = 0, r = 0;
};

inline Pie FindPie(const Image& image, int limitX) {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < limitX && x < image.width(); ++x)
      if (IsSliceColour(image.At(x, y))) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x), bottom = std::max(bottom, y);
      }
  Pie pie;
  if (right < 0) return pie;
  pie.found = true;
  pie.cx = (left + right + 1) / 2.0;
  pie.cy = (top + bottom + 1) / 2.0;
  pie.r = std::max(right - left + 1, bottom - top + 1) / 2.0;
  return pie;
}

// The colour at `degrees` clockwise from the top, `fraction` of the radius out.
inline Colour ColourAtAngle(const Image& image, const Pie& pie, double degrees, double fraction = 0.7) {
  double angle = degrees * M_PI / 180;
  return image.At(static_cast<int>(std::floor(pie.cx + fraction * pie.r * std::sin(angle))),
                  static_cast<int>(std::floor(pie.cy - fraction * pie.r * std::cos(angle))));
}

// The share of the turn each colour takes, sampled every half degree.
inline std::map<Colour, double> AngleShares(const Image& image, const Pie& pie) {
  std::map<Colour, double> shares;
  const int steps = 720;
  for (int i = 0; i < steps; ++i) shares[ColourAtAngle(image, pie, (i + 0.5) * 360.0 / steps)] += 1.0 / steps;
  return shares;
}

// The legend swatches from top to bottom: runs of slice colours down the
// column x.
inline std::vector<Colour> SwatchesDown(const Image& image, int x) {
  std::vector<Colour> swatches;
  Colour previous = kWhite;
  for (int y = 0; y < image.height(); ++y) {
    Colour c = image.At(x, y);
    if (IsSliceColour(c) && c != previous) swatches.push_back(c);
    previous = IsSliceColour(c) ? c : kWhite;
  }
  return swatches;
}

// The x of a column that runs through the legend swatches: the leftmost
// column right of `fromX` that holds slice colours.
inline int SwatchColumn(const Image& image, int fromX) {
  for (int x = fromX; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (IsSliceColour(image.At(x, y))) return x + 3;
  return -1;
}

// The program's standard error once it holds `expected` (or after a few
// seconds): the host end collects it on a thread of its own, which may still
// be reading when the program's end has been seen.
inline std::string StderrWhenIn(host::ProgramHost& host, const std::string& expected) {
  for (int waited = 0; waited < 5000; waited += 10) {
    if (host.Stderr().find(expected) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return host.Stderr();
}

class ChartSession {
 public:
  ChartSession() {
    std::filesystem::create_directory(RuntimeDir());
    std::filesystem::create_directory(SnapshotDir());
  }
  // The program ends before its directory goes.
  ~ChartSession() { host_.reset(); }
  ChartSession(const ChartSession&) = delete;
  ChartSession& operator=(const ChartSession&) = delete;

  std::string Dir() const { return directory_.path(); }
  std::string RuntimeDir() const { return directory_.File("run"); }
  std::string SnapshotDir() const { return directory_.File("snapshots"); }
  static std::string Program(const char* name) { return std::string(PROJECT_BIN_DIR) + "/" + name; }

  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = directory_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The leak checker's options for the programs (under the sanitizers):
  // as given, without the list of suppressions used, which would otherwise
  // end up in the standard error the tests look at.
  static std::string LeakOptions() {
    const char* given = std::getenv("LSAN_OPTIONS");
    std::string options = given ? given : "";
    if (!options.empty()) options += ":";
    return options + "print_suppressions=0";
  }

  // The environment a headless wedgix gets.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"PLATFORM_BACKEND", "headless"},
            {"XDG_RUNTIME_DIR", RuntimeDir()},
            {"PLATFORM_SNAPSHOT_DIR", SnapshotDir()},
            {"LSAN_OPTIONS", LeakOptions()}};
  }

  // Starts wedgix and answers its attach.
  host::AttachOutcome Start(bool giveChannel = true) {
    host::ProgramHost::Options options;
    options.program = Program("wedgix");
    options.expectedName = "WEDGIX.EXE";
    options.giveChannel = giveChannel;
    options.environment = Environment();
    std::string error;
    host_ = host::ProgramHost::Start(options, &error);
    if (!host_) {
      ADD_FAILURE() << error;
      return host::AttachOutcome::Exited;
    }
    return giveChannel ? host_->Attach(10000) : host::AttachOutcome::Exited;
  }

  host::ProgramHost& host() { return *host_; }

  bool SendChart(const std::string& file, const std::string& title) {
    host::ArgClient client(*host_);
    return client.SendText(0, file) && client.SendText(0, title);
  }
  bool SendEnd() { return host::ArgClient(*host_).SendEnd(); }

  std::string SnapshotPath(int n) const { return SnapshotDir() + "/WEDGIX-" + std::to_string(n) + ".png"; }

  // Waits for snapshot n (the first is the empty window before any chart).
  Image WaitForSnapshot(int n, int timeoutMs = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(SnapshotPath(n))) return Image::Load(SnapshotPath(n));
      if (host_ && !host_->Running() && !std::filesystem::exists(SnapshotPath(n))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (std::filesystem::exists(SnapshotPath(n))) return Image::Load(SnapshotPath(n));
    return Image();
  }

  int SnapshotCount() const {
    int count = 0;
    for (auto& entry : std::filesystem::directory_iterator(SnapshotDir()))
      count += entry.path().extension() == ".png";
    return count;
  }

 private:
  testsupport::TempDir directory_{"chart-e2e"};
  std::unique_ptr<host::ProgramHost> host_;
};

}  // namespace chart_test
