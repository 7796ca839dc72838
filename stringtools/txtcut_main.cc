// TXTCUT: delete words or characters from a string. Started by the host on its channel; reads no
// command line.
#include "extlink/arg_exchange.h"
#include "stringtools/run_tool.h"
#include "stringtools/tool_frame.h"

STRING_TOOL_DESCRIPTION("Delete words or characters from a string");

int main() { return stringtools::RunCutTool(extlink::ArgProcessLink()); }
