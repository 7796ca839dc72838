// WEDGIX: the demonstration external program. It attaches to its channel as
// "WEDGIX.EXE" and, for every pair of texts the host sends (a chart file
// name and a window title), retitles its window, reads the file and shows
// it as a pie chart, until the host ends the exchange.
#pragma once

#include <cstddef>

#include "piedemo/chart_file.h"
#include "piedemo/chart_view.h"
#include "platform/ui.h"

namespace piedemo {

constexpr const char* WEDGIX_CHANNEL_NAME = "WEDGIX.EXE";
constexpr size_t WEDGIX_CLASS_SIZE = 10;
constexpr size_t WEDGIX_ABOUT_SIZE = 10;
constexpr size_t WEDGIX_RESOURCE_TITLE_SIZE = 21;
constexpr size_t WEDGIX_TITLE_SIZE = 60;
constexpr size_t WEDGIX_FILE_NAME_SIZE = 60;
constexpr platform::UINT WEDGIX_MENU_SEPARATOR_ID = 999;
constexpr platform::UINT WEDGIX_MENU_ABOUT_ID = 200;
constexpr platform::WPARAM WEDGIX_COMMAND_MEASURE = 1;  // the reader asks for the legend to be measured
constexpr int WEDGIX_X = 40, WEDGIX_Y = 40, WEDGIX_WIDTH = 560, WEDGIX_HEIGHT = 250;

// The program's state; WedgixMain makes one and hands it to its window as
// the window's user data.
struct Wedgix {
  char className[WEDGIX_CLASS_SIZE] = {};
  char aboutItem[WEDGIX_ABOUT_SIZE] = {};
  char resourceTitle[WEDGIX_RESOURCE_TITLE_SIZE] = {};
  char title[WEDGIX_TITLE_SIZE] = {};
  char fileName[WEDGIX_FILE_NAME_SIZE] = {};
  platform::HWND window = nullptr;
  ChartData chart;
  ChartLayout layout;
};

namespace wedgix {
// The window procedure of class "WEDGIX"; the window's user data is its
// Wedgix.
platform::LRESULT WNDPROC(platform::HWND window, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
// The About box's dialog procedure.
platform::BOOL ABOUT(platform::HWND dialog, platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
}  // namespace wedgix

// Reads the chart file into the program's chart table and has the legend
// measured. On failure the message box captioned "WEDGIX" has been shown.
bool ReadChart(Wedgix& program, platform::HWND window, const char* fileName);

// Start-up and the receive loop; returns the exit code.
int WedgixMain();

}  // namespace piedemo
