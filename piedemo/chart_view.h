// The chart window's layout and painting: the legend box on the right when
// there is room, the pie centred in the rest, one slice per item clockwise
// from the top with its percentage outside the rim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/draw.h"

namespace piedemo {

constexpr double CHART_FULL_TURN = 6.28318;  // the turn the slices divide
constexpr float CHART_PERCENT = 100;
constexpr size_t CHART_MAX_COLOURS = 5;

// Legend colours, used in turn.
constexpr platform::Colour CHART_COLOURS[CHART_MAX_COLOURS] = {
    platform::Rgb(0, 0, 255),    // blue
    platform::Rgb(128, 0, 0),    // dark red
    platform::Rgb(255, 255, 0),  // yellow
    platform::Rgb(0, 0, 128),    // navy
    platform::Rgb(255, 0, 0),    // red
};

// The layout state of the window; 0 until set. The legend's height and
// top grow with the item count and are kept wider than 16 bits.
struct ChartLayout {
  int16_t charWidth = 0;     // average character width of the window's font
  int16_t lineHeight = 0;    // character height plus external leading
  int16_t clientWidth = 0;
  int16_t clientHeight = 0;
  int16_t legendWidth = 0;   // 5 character widths + the widest label
  int64_t legendHeight = 0;  // half a line + one and a half lines per item
  int32_t legendLeft = 0;
  int64_t legendTop = 0;
  bool legendShown = false;
  int colourCount = 0;       // 4 when n divided by 5 leaves 1, else 5
};

// Window creation: the character width and line height from the metrics of
// the window's default font.
void ChartTakeMetrics(ChartLayout* layout, const platform::TextMetrics& metrics);

// The legend measurement command: `widestLabel` is the widest label's width
// in the window's default font. Sets the legend size and the colour count,
// then lays out.
void ChartMeasureLegend(ChartLayout* layout, int widestLabel, size_t count);

// The widest of the labels of a table's `count` items in `font`.
int ChartWidestLabel(const uint8_t* table, size_t count, platform::GdiObject font);

// A size change: the new client size, then the layout.
void ChartResize(ChartLayout* layout, int width, int height);

// The layout step: legend left, legend top, and whether the legend is shown.
void ChartLayOut(ChartLayout* layout);

// The pie's radius: the smaller of half the pie area's width less 7
// character widths and half the client height less 2 lines.
int ChartRadius(const ChartLayout& layout);

// The colour of item i.
platform::Colour ChartColour(const ChartLayout& layout, size_t item);

// Draws the legend and the pie on `dc` (in the stock variable-pitch font).
// `table` may be null when there is no chart. A radius of 0 or less draws
// no pie; values that add up to 0 (or to no finite number) draw no slices
// and no percentages; a slice too thin to have two distinct rim points is
// left out rather than drawn as a whole ellipse.
void ChartPaint(platform::DeviceContext& dc, const ChartLayout& layout, const uint8_t* table,
                size_t count);

// The alignment flags of a percentage label at (x, y) for radius r.
uint16_t ChartLabelAlignment(int x, int y, float r);

}  // namespace piedemo
