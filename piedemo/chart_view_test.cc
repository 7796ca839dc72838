// Layout arithmetic and painting of the chart, checked by numbers and pixels.
#include "piedemo/chart_view.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "piedemo/chart_file.h"

namespace piedemo {

namespace {

using platform::Colour;

ChartLayout BaseLayout() {
  ChartLayout layout;
  layout.charWidth = 8;
  layout.lineHeight = 15;
  return layout;
}

TEST(ChartLayout, ShowsTheLegendOnlyWhenItFits) {
  struct Row {
    const char* name;
    int width, height, widest;
    size_t count;
    int legendWidth;
    int64_t legendHeight;
    int legendLeft;
    int64_t legendTop;
    bool shown;
  };
  const Row rows[] = {
      // legend width 5 * 8 + widest; height 7 + 22 n; left w - lw - 8; top (h - lh) / 2
      {"room for it", 552, 223, 40, 3, 80, 73, 464, 75, true},
      {"too narrow", 150, 223, 40, 3, 80, 73, 62, 75, false},
      {"just wide enough", 176, 223, 40, 3, 80, 73, 88, 75, true},
      {"too low", 552, 80, 40, 3, 80, 73, 464, 3, false},
      {"just high enough", 552, 87, 40, 3, 80, 73, 464, 7, true},
      {"no items", 552, 223, 0, 0, 40, 7, 504, 108, true},
      // 7 + 22 * 2979 = 65545: kept in 16 bits it would wrap to 9 and show.
      {"thousands of items", 552, 223, 40, 2979, 80, 65545, 464, -32661, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartLayout layout = BaseLayout();
    ChartResize(&layout, row.width, row.height);
    ChartMeasureLegend(&layout, row.widest, row.count);
    EXPECT_EQ(layout.legendWidth, row.legendWidth);
    EXPECT_EQ(layout.legendHeight, row.legendHeight);
    EXPECT_EQ(layout.legendLeft, row.legendLeft);
    EXPECT_EQ(layout.legendTop, row.legendTop);
    EXPECT_EQ(layout.legendShown, row.shown);
  }
}

TEST(ChartLayout, RadiusIsTheSmallerHalfLessTheMargins) {
  ChartLayout layout = BaseLayout();
  ChartResize(&layout, 552, 223);
  ChartMeasureLegend(&layout, 40, 3);
  // Pie area 552 - 80 - 8 = 464: 232 - 56 = 176; height: 111 - 30 = 81.
  EXPECT_EQ(ChartRadius(layout), 81);
  ChartResize(&layout, 552, 600);
  EXPECT_EQ(ChartRadius(layout), 176);
  ChartResize(&layout, 150, 600);  // no legend: the whole width
  ASSERT_FALSE(layout.legendShown);
  EXPECT_EQ(ChartRadius(layout), 75 - 56);
  ChartResize(&layout, 100, 50);
  EXPECT_LT(ChartRadius(layout), 0);
}

TEST(ChartLayout, ColourCountAvoidsRepeatingTheFirstColourNextToIt) {
  struct Row {
    size_t count;
    int colours;
  };
  const Row rows[] = {{1, 4}, {2, 5}, {5, 5}, {6, 4}, {7, 5}, {11, 4}, {2186, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    ChartLayout layout = BaseLayout();
    ChartMeasureLegend(&layout, 10, row.count);
    EXPECT_EQ(layout.colourCount, row.colours);
  }
  ChartLayout six = BaseLayout();
  ChartMeasureLegend(&six, 10, 6);
  const Colour expected[] = {platform::Rgb(0, 0, 255), platform::Rgb(128, 0, 0), platform::Rgb(255, 255, 0),
                             platform::Rgb(0, 0, 128), platform::Rgb(0, 0, 255), platform::Rgb(128, 0, 0)};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ChartColour(six, i), expected[i]) << i;
}

TEST(ChartLayout, LabelAlignmentByPosition) {
  struct Row {
    const char* name;
    int x, y;
    uint16_t flags;
  };
  const Row rows[] = {
      {"below the pie", 3, 90, 6},
      {"above the pie", -3, -90, 14},
      {"right, lower half", 90, 10, 0},
      {"right, upper half", 90, -10, 8},
      {"right, on the axis", 90, 0, 8},
      {"left, lower half", -90, 10, 2},
      {"left, upper half", -90, -10, 10},
      {"on the vertical axis, inside", 0, 10, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ChartLabelAlignment(row.x, row.y, 80.0f), row.flags);
  }
}

// A chart table made from values, with the reader's rules.
std::vector<uint8_t> TableOf(const std::vector<float>& values, size_t* count) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "I%zu,%g\n", i, static_cast<double>(values[i]));
    text += line;
  }
  std::vector<uint8_t> table(CHART_ITEM_SIZE * (values.size() + 1), 0);
  *count = ParseChartText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), table.data(), values.size());
  return table;
}

class ChartPaintTest : public ::testing::Test {
 protected:
  void Paint(const std::vector<float>& values, int width, int height) {
    size_t count = 0;
    table_ = TableOf(values, &count);
    layout_ = BaseLayout();
    ChartResize(&layout_, width, height);
    ChartMeasureLegend(&layout_, 40, count);
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    platform::DeviceContext dc(surface_);
    dc.FillDeviceRect(0, 0, width, height, platform::COLOUR_WHITE);
    ChartPaint(dc, layout_, table_.data(), count);
  }
  void TearDown() override {
    if (surface_) cairo_surface_destroy(surface_);
  }
  Colour Pixel(int x, int y) {
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    uint32_t pixel;
    std::memcpy(&pixel, data + y * cairo_image_surface_get_stride(surface_) + x * 4, 4);
    return platform::Rgb((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
  }
  // Counts of each colour inside a box.
  std::map<Colour, int> Colours(int left, int top, int right, int bottom) {
    std::map<Colour, int> counts;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) counts[Pixel(x, y)]++;
    return counts;
  }
  // The pie's centre on the surface.
  int CentreX() const {
    return layout_.legendShown ? (layout_.clientWidth - layout_.legendWidth - layout_.charWidth) / 2
                               : layout_.clientWidth / 2;
  }
  int CentreY() const { return layout_.clientHeight / 2; }

  std::vector<uint8_t> table_;
  ChartLayout layout_;
  cairo_surface_t* surface_ = nullptr;
};

TEST_F(ChartPaintTest, QuartersRunClockwiseFromTheTop) {
  Paint({25, 25, 25, 25}, 552, 223);
  int r = ChartRadius(layout_);
  int d = r / 2;
  EXPECT_EQ(Pixel(CentreX() + d, CentreY() - d), CHART_COLOURS[0]);  // top right
  EXPECT_EQ(Pixel(CentreX() + d, CentreY() + d), CHART_COLOURS[1]);  // bottom right
  EXPECT_EQ(Pixel(CentreX() - d, CentreY() + d), CHART_COLOURS[2]);  // bottom left
  EXPECT_EQ(Pixel(CentreX() - d, CentreY() - d), CHART_COLOURS[3]);  // top left
}

TEST_F(ChartPaintTest, ValuesThatAddUpToZeroDrawNoSlices) {
  Paint({5, -5}, 552, 223);
  ASSERT_TRUE(layout_.legendShown);
  // The pie area (left of the legend) is white: no slice, no rim, no label.
  auto pie = Colours(0, 0, layout_.legendLeft, layout_.clientHeight);
  EXPECT_EQ(pie.size(), 1u);
  EXPECT_EQ(pie.begin()->first, platform::COLOUR_WHITE);
  // The legend still lists both items, with their swatches.
  auto legend = Colours(layout_.legendLeft, 0, layout_.clientWidth, layout_.clientHeight);
  EXPECT_GT(legend[CHART_COLOURS[0]], 0);
  EXPECT_GT(legend[CHART_COLOURS[1]], 0);
}

TEST_F(ChartPaintTest, ATooSmallWindowDrawsNoPie) {
  struct Row {
    const char* name;
    int width, height;
  };
  const Row rows[] = {{"radius 0", 112, 60}, {"radius below 0", 40, 30}, {"one pixel", 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Paint({30, 10, 60}, row.width, row.height);
    ASSERT_LE(ChartRadius(layout_), 0);
    auto all = Colours(0, 0, row.width, row.height);
    for (Colour slice : CHART_COLOURS) EXPECT_EQ(all.count(slice), 0u);
  }
}

TEST_F(ChartPaintTest, SmallRadiusDrawsSlicesWithoutPercentages) {
  // Radius 30 is not more than 4 character widths (32).
  Paint({50, 50}, 552, 2 * (30 + 30));
  ASSERT_EQ(ChartRadius(layout_), 30);
  // Outside the pie (and left of the legend) everything stays white.
  auto outside = Colours(0, 0, CentreX() - 32, layout_.clientHeight);
  EXPECT_EQ(outside.size(), 1u);
  EXPECT_EQ(Pixel(CentreX() + 15, CentreY()), CHART_COLOURS[0]);
  EXPECT_EQ(Pixel(CentreX() - 15, CentreY()), CHART_COLOURS[1]);
}

TEST_F(ChartPaintTest, ThousandsOfItemsAreAllCountedAndThinSlicesSwallowNothing) {
  // One item of half the total, then 2499 items of 1: 2500 items in all,
  // each of the small ones far thinner than a pixel at the rim.
  std::vector<float> values(2500, 1.0f);
  values[0] = 2499;
  Paint(values, 552, 600);
  ASSERT_FALSE(layout_.legendShown);  // the legend cannot fit
  double r = ChartRadius(layout_);
  auto at = [&](double degrees) {
    double angle = degrees * M_PI / 180;
    return Pixel(CentreX() + static_cast<int>(0.6 * r * std::sin(angle)),
                 CentreY() - static_cast<int>(0.6 * r * std::cos(angle)));
  };
  if (const char* keep = std::getenv("CHART_TEST_KEEP")) cairo_surface_write_to_png(surface_, keep);
  // The first item fills the right half, clockwise from the top: it is half
  // of a total that takes in every item, and no later thin slice has been
  // drawn as a whole disc over it.
  for (double degrees : {5.0, 45.0, 90.0, 135.0, 175.0}) EXPECT_EQ(at(degrees), CHART_COLOURS[0]) << degrees;
  for (double degrees : {185.0, 270.0, 355.0}) EXPECT_NE(at(degrees), CHART_COLOURS[0]) << degrees;
}

}  // namespace

}  // namespace piedemo
