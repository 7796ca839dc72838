// wedgix's chart reading and painting over arbitrary chart files: the file
// (in memory, nothing is written to disk) is read into a chart table, the
// legend measured, the window laid out and the chart painted on an image
// surface, as wedgix does for each chart the host names.
//
// Input: one byte for the window's width, one for its height, then the
// chart file.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "piedemo/chart_file.h"
#include "piedemo/chart_view.h"
#include "platform/memory.h"
#include "platform/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = 40 + data[0] * 2;
  const int height = 20 + data[1];
  platform::MemoryFileSystem files;
  files.Create("CHART.TXT", std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  platform::Memory& memory = platform::RealMemory();

  piedemo::ChartData chart;
  piedemo::ChartReadResult result = ReadChartFile(files, memory, "CHART.TXT", &chart);
  if (files.openCount() != 0) std::abort();  // the file was left open
  if (result.status != piedemo::ChartReadStatus::kOk) {
    if (result.message.empty()) std::abort();  // a failure says what failed
    chart.table = memory.Free(chart.table);
    return 0;
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  {
    platform::DeviceContext dc(surface);
    const uint8_t* table = static_cast<const uint8_t*>(memory.Lock(chart.table));
    const size_t count = table != nullptr ? chart.count : 0;
    int widest = 0;
    float total = 0;
    for (size_t i = 0; i < count; ++i) {
      piedemo::ChartItem item = piedemo::ChartItemAt(table, i);
      if (item.labelLength < 0 || static_cast<size_t>(item.labelLength) > piedemo::CHART_LABEL_SIZE) std::abort();
      // Each start is the sum of the values before it, added in order.
      if (item.start != total && !(std::isnan(item.start) && std::isnan(total))) std::abort();
      total = item.start + item.value;
      widest = std::max(widest, dc.GetTextExtent(item.label, item.labelLength).width);
    }
    piedemo::ChartLayout layout;
    ChartTakeMetrics(&layout, dc.GetTextMetrics());
    ChartResize(&layout, width, height);
    ChartMeasureLegend(&layout, widest, count);
    ChartPaint(dc, layout, table, count);
    if (table != nullptr) memory.Unlock(chart.table);
  }
  cairo_surface_destroy(surface);
  chart.table = memory.Free(chart.table);
  return 0;
}
