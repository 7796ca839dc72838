// Layout and painting of the chart window.
#include "piedemo/chart_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string_view>

#include "piedemo/chart_file.h"

namespace piedemo {

namespace {

// Coordinates are 16-bit on the platform; values beyond that (or no number
// at all) never reach a drawing call.
int TruncToCoordinate(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  return static_cast<int>(std::clamp(value, -32767.0, 32767.0));
}

// Draws with a new solid brush of `colour` selected, then puts the previous
// brush back and deletes the new one.
template <typename Draw>
void WithBrush(platform::DeviceContext& dc, platform::Colour colour, Draw draw) {
  platform::GdiObject brush = platform::CreateSolidBrush(colour);
  platform::GdiObject previous = dc.SelectObject(brush);
  draw();
  dc.SelectObject(previous);
  platform::DeleteObject(brush);
}

}  // namespace

void ChartTakeMetrics(ChartLayout* layout, const platform::TextMetrics& metrics) {
  layout->charWidth = metrics.aveCharWidth;
  layout->lineHeight = static_cast<int16_t>(metrics.height + metrics.externalLeading);
}

void ChartMeasureLegend(ChartLayout* layout, int widestLabel, size_t count) {
  int64_t line = layout->lineHeight;
  layout->legendHeight = line / 2 + (line + line / 2) * static_cast<int64_t>(count);
  layout->legendWidth = static_cast<int16_t>(5 * layout->charWidth + widestLabel);
  layout->colourCount = count % 5 == 1 ? 4 : 5;
  ChartLayOut(layout);
}

int ChartWidestLabel(const uint8_t* table, size_t count, platform::GdiObject font) {
  int widest = 0;
  if (table == nullptr) return 0;
  for (size_t i = 0; i < count; ++i) {
    ChartItem item = ChartItemAt(table, i);
    // The loader keeps a label's length within 0..CHART_LABEL_SIZE.
    widest = std::max(widest, platform::TextWidth(font, std::string_view(item.label, static_cast<size_t>(item.labelLength))));
  }
  return widest;
}

void ChartResize(ChartLayout* layout, int width, int height) {
  layout->clientWidth = static_cast<int16_t>(width);
  layout->clientHeight = static_cast<int16_t>(height);
  ChartLayOut(layout);
}

void ChartLayOut(ChartLayout* layout) {
  layout->legendLeft = layout->clientWidth - layout->legendWidth - layout->charWidth;
  layout->legendTop = (layout->clientHeight - layout->legendHeight) / 2;
  layout->legendShown = layout->clientWidth / 2 <= layout->legendLeft &&
                        layout->lineHeight / 2 <= layout->legendTop;
}

int ChartRadius(const ChartLayout& layout) {
  int pieWidth = layout.legendShown ? layout.clientWidth - layout.legendWidth - layout.charWidth
                                    : layout.clientWidth;
  return std::min(pieWidth / 2 - 7 * layout.charWidth,
                  layout.clientHeight / 2 - 2 * layout.lineHeight);
}

platform::Colour ChartColour(const ChartLayout& layout, size_t item) {
  size_t colours = layout.colourCount > 0 ? static_cast<size_t>(layout.colourCount) : CHART_MAX_COLOURS;
  return CHART_COLOURS[item % colours];
}

uint16_t ChartLabelAlignment(int x, int y, float r) {
  if (static_cast<float>(y) > r) return platform::TA_CENTER | platform::TA_TOP;
  if (static_cast<float>(y) < -r) return platform::TA_CENTER | platform::TA_BOTTOM;
  if (x > 0) return y > 0 ? platform::TA_LEFT | platform::TA_TOP : platform::TA_LEFT | platform::TA_BOTTOM;
  return y > 0 ? platform::TA_RIGHT | platform::TA_TOP : platform::TA_RIGHT | platform::TA_BOTTOM;
}

namespace {

// The legend's frame and, for each item, its colour swatch and label.
void PaintLegend(platform::DeviceContext& dc, const ChartLayout& layout, const uint8_t* table, size_t count) {
  const int cw = layout.charWidth;
  const int64_t lh = layout.lineHeight;
  dc.Rectangle(layout.legendLeft, static_cast<int>(layout.legendTop), layout.clientWidth - cw,
               static_cast<int>((layout.clientHeight + layout.legendHeight) / 2));
  dc.SetTextAlign(platform::TA_LEFT | platform::TA_TOP);
  for (size_t i = 0; i < count; ++i) {
    int rowTop = static_cast<int>(lh / 2 + (lh / 2 + lh) * static_cast<int64_t>(i) + layout.legendTop);
    ChartItem item = ChartItemAt(table, i);
    WithBrush(dc, ChartColour(layout, i), [&] {
      dc.Rectangle(layout.legendLeft + cw, rowTop, layout.legendLeft + 3 * cw, rowTop + static_cast<int>(lh));
      dc.TextOut(layout.legendLeft + 4 * cw, rowTop, item.label, item.labelLength);
    });
  }
}

// Item `i`'s slice of a pie of `radius` around the origin, and its share in
// per cent beside it when the pie is large enough for the labels.
void PaintSlice(platform::DeviceContext& dc, const ChartLayout& layout, const uint8_t* table, size_t i, float total,
                int radius) {
  const int cw = layout.charWidth;
  const int64_t lh = layout.lineHeight;
  const float r = static_cast<float>(radius);
  ChartItem item = ChartItemAt(table, i);
  float start = item.start;
  float end = ChartStartAt(table, i + 1);
  double a = start * CHART_FULL_TURN / total;
  double b = end * CHART_FULL_TURN / total;
  int xStart = TruncToCoordinate(r * std::sin(b)), yStart = -TruncToCoordinate(r * std::cos(b));
  int xEnd = TruncToCoordinate(r * std::sin(a)), yEnd = -TruncToCoordinate(r * std::cos(a));
  // Two rim points that fall on the same pixel would draw the whole
  // ellipse; a slice that thin (less than half the pie) is left out.
  bool thin = xStart == xEnd && yStart == yEnd && std::fabs(b - a) < std::numbers::pi;
  if (!thin) {
    WithBrush(dc, ChartColour(layout, i), [&] { dc.Pie(-radius, radius, radius, -radius, xStart, yStart, xEnd, yEnd); });
  }

  if (r > static_cast<float>(4 * cw)) {
    double m = (start + end) / 2 * CHART_FULL_TURN / total;
    int x = TruncToCoordinate((r + static_cast<float>(lh)) * std::sin(m));
    int y = -TruncToCoordinate((r + static_cast<float>(cw)) * std::cos(m));
    dc.SetTextAlign(ChartLabelAlignment(x, y, r));
    char text[64];
    std::snprintf(text, sizeof text, "%5.1f%%", static_cast<double>(item.value / total * CHART_PERCENT));
    dc.TextOut(x, y, text, static_cast<int>(std::strlen(text)));
  }
}

}  // namespace

void ChartPaint(platform::DeviceContext& dc, const ChartLayout& layout, const uint8_t* table,
                size_t count) {
  dc.SelectObject(platform::GetStockObject(platform::ANSI_VAR_FONT));
  if (table == nullptr) count = 0;
  const int cw = layout.charWidth;

  if (layout.legendShown) PaintLegend(dc, layout, table, count);

  if (layout.legendShown)
    dc.SetViewportOrg((layout.clientWidth - layout.legendWidth - cw) / 2, layout.clientHeight / 2);
  else
    dc.SetViewportOrg(layout.clientWidth / 2, layout.clientHeight / 2);

  int radius = ChartRadius(layout);
  // A window too small for a pie draws none.
  if (radius <= 0 || count == 0) return;
  float total = ChartStartAt(table, count);
  // Every angle and share divides by the total: with nothing to divide by
  // there are no slices.
  if (total == 0 || !std::isfinite(total)) return;

  for (size_t i = 0; i < count; ++i) PaintSlice(dc, layout, table, i, total, radius);
}

}  // namespace piedemo
