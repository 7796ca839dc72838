// The programs as functions of the expert-system shell: table-*, txt-* and
// pie-chart, defined in one shell environment over the three sessions.
#pragma once

#include "clips/chart_session.h"
#include "clips/string_tools.h"
#include "clips/table_session.h"

namespace clips {

struct Sessions {
  TableSession& tables;
  StringTools& tools;
  ChartSession& charts;
};

// Defines every function in `environment` (the shell's environment
// pointer); `sessions` must outlive it. False when the shell refused one.
bool DefineShellFunctions(void* environment, Sessions* sessions);

}  // namespace clips
